#include "app/launcher_path.hpp"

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

std::optional<fs::path> appimage_path() {
    const char* v = std::getenv("APPIMAGE");
    if (!v || !*v) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(v, ec)) return std::nullopt;
    return fs::path(v);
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
