#include "app/launcher_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace qm::app {
namespace {

std::once_flag remembered_once;
std::optional<fs::path> remembered;  // written once, before any reader exists

std::optional<fs::path> current_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);  // a leftover still in use stays until the next start
}

}  // namespace

void remember_launcher_path() {
    std::call_once(remembered_once, [] { remembered = current_executable(); });
}

std::optional<fs::path> launcher_path() {
    if (remembered) return remembered;
    return current_executable();
}

std::optional<fs::path> appimage_for(const char* appimage, const char* appdir, const fs::path& exe) {
    if (!appimage || !*appimage || !appdir || !*appdir) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(appimage, ec)) return std::nullopt;
    const fs::path mount = fs::canonical(appdir, ec);
    if (ec) return std::nullopt;
    const fs::path inside = fs::canonical(exe, ec);
    if (ec) return std::nullopt;
    // Compared component by component, so "/tmp/.mount_ab" does not hold "/tmp/.mount_abc/x".
    auto [m, i] = std::mismatch(mount.begin(), mount.end(), inside.begin(), inside.end());
    if (m != mount.end() || i == inside.end()) return std::nullopt;
    return fs::path(appimage);
}

std::optional<fs::path> appimage_path() {
    auto exe = launcher_path();
    if (!exe) return std::nullopt;
    return appimage_for(std::getenv("APPIMAGE"), std::getenv("APPDIR"), *exe);
}

void remove_update_leftovers() {
    if (auto exe = launcher_path(); exe && exe->has_parent_path()) {
        fs::path dir = exe->parent_path();
        remove_quietly(dir / "quillmarsh.old");
        if (exe->has_filename()) remove_quietly(dir / (exe->filename().string() + ".old"));
    }
    // Inside an AppImage the executable lies in a read-only mount; the file a
    // self-update replaces is the AppImage itself.
    if (auto image = appimage_path(); image && image->has_filename())
        remove_quietly(image->parent_path() / (image->filename().string() + ".old"));
}

}  // namespace qm::app
