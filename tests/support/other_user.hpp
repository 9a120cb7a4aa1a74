#pragma once
// A part of a test run as a user who is not root, for whom a file with mode
// 000 or another user's private folder is closed, as it is to most users of
// the launcher; root reads everything. In a child process: the test's own
// user when that is not root, else "nobody" (uid and gid 65534).

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/in_child.hpp"

namespace qm::test {

// Opens `path` and everything below it to every user: folders 0777, files
// 0666 (links are left alone), `path`'s parent folder searchable. For a tree
// that a user who is not root is to work in.
inline void open_to_everyone(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::permissions(path.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(path, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(path)) {
        if (e.is_symlink()) continue;
        fs::permissions(e.path(), e.is_directory() ? fs::perms::all
                                                   : fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::group_write |
                                                         fs::perms::others_read | fs::perms::others_write);
    }
}

// What `fn` answers (an exception's text after "failed: "), run as a user who
// is not root; nothing when no such user can be had here (root without the
// right to change its user). `fn` must not use
// the test framework's checks: it runs in another process.
inline std::optional<std::string> as_user_not_root(const std::function<std::string()>& fn) {
    auto enter = []() -> std::optional<std::string> {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            return "no user who is not root";
        return std::nullopt;
    };
    return in_child(enter, fn);
}

}  // namespace qm::test
