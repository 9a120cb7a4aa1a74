/*
 * Holds the name and path helpers the content code shares. Extension tests and sort keys both look
 * past one ".disabled" suffix through strip_disabled, so a file keeps its kind and its place when
 * it is toggled. list_files reads a folder without following links, and lies_inside checks a
 * resolved folder against a base. rename_no_replace backs set_file_enabled, and unique_sibling
 * names temporary files beside a target.
 */
#include "core/content/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "core/content/index.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    // Only A to Z are folded; bytes from 0x80 up must match exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool has_content_extension(std::string_view file_name, std::string_view ext) noexcept {
    if (!store::is_plain_file_name(file_name)) return false;
    // Tracing "pack.zip.disabled": the key is "pack.zip", the last dot is at 4, and "zip" is
    // compared. ".zip" has its dot at 0, so it counts as having no extension.
    std::string_view key = strip_disabled(file_name);
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return ascii_iequal(key.substr(dot + 1), ext);
}

// "B.zip.disabled" and "b.zip" share the key "b.zip", so a stable sort keeps their listing order.
std::string sort_key(std::string_view file_name) { return store::to_lower_utf8(strip_disabled(file_name)); }

std::string name_as_text(const fs::path& name) { return store::to_utf8_lossy(name.native()); }

std::error_code list_files(const fs::path& folder, bool (*accept)(std::string_view) noexcept,
                           std::vector<ListedFile>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An unopenable folder returns no error, so callers see it the same as an empty folder.
    if (ec) return {};
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = name_as_text(it->path().filename());
        if (!accept(name)) continue;
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        // symlink_status does not follow links, so a link to a file is skipped just like a link to
        // a folder.
        if (type_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
        std::error_code size_ec;
        std::uint64_t size = it->file_size(size_ec);
        // A size that cannot be read is recorded as 0 and the file is kept.
        out.push_back({std::move(name), size_ec ? 0 : size});
    }
    return ec;
}

bool lies_inside(const fs::path& path, const fs::path& base) {
    std::error_code ec;
    // Only the parent is resolved, so a link as the last part is not followed here.
    fs::path folder = fs::canonical(path.parent_path(), ec);
    if (ec) return false;
    fs::path top = fs::canonical(base, ec);
    if (ec) return false;
    // The path is inside when every part of base matches a leading part of folder. Parts compare
    // whole, so /a/b holds /a/b/c but not /a/bc, and a shorter folder fails.
    auto [end, _] = std::mismatch(top.begin(), top.end(), folder.begin(), folder.end());
    return end == top.end();
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename: a hard link fails on an
        // existing name just the same.
        if (::link(from.c_str(), to.c_str()) == 0) {
            // If the unlink fails, the new link is removed so the file remains only at its old
            // name.
            if (::unlink(from.c_str()) == 0) return true;
            err = errno;
            ::unlink(to.c_str());
            throw os_error(err);
        }
        err = errno;
    }
    // EEXIST from either the rename or the link means the target name is taken.
    if (err == EEXIST) return false;
    throw os_error(err);
}

fs::path unique_sibling(const fs::path& target, std::string_view suffix) {
    fs::path p = target;
    // Six random bytes become 12 hex characters placed after a dot.
    p += "." + store::hex_lower(crypto::random_bytes(6)) + std::string(suffix);
    return p;
}

void set_file_enabled(const fs::path& folder, std::string_view file, bool enabled) {
    std::string target(strip_disabled(file));
    if (!enabled) target += ".disabled";
    // For example, "a.zip" with enabled true is unchanged, while disabling it targets
    // "a.zip.disabled".
    if (target == file) return;
    if (!rename_no_replace(folder / file, folder / target)) throw Error("a file named " + target + " already exists");
}

}  // namespace qm::content
