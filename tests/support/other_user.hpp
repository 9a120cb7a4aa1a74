#pragma once
// A part of a test run as a user who is not root, for whom a file with mode
// 000 or another user's private folder is closed, as it is to most users of
// the launcher; root reads everything. In a child process: the test's own
// user when that is not root, else "nobody" (uid and gid 65534).

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/process_util.hpp"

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
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        int status = 0;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0)) {
            status = 77;
        } else {
            try {
                report = fn();
            } catch (const std::exception& e) {
                report = std::string("failed: ") + e.what();
            }
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(status);
    }
    ::close(fds[1]);
    std::string report = read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "no child to wait for";
    if (!WIFEXITED(status)) return report + "ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 77) return std::nullopt;
    return report;
}

}  // namespace qm::test
