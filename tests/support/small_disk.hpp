#pragma once
// A part of a test run on a small file system of its own, to see what the
// launcher says when a disk fills up: in a child process, a tmpfs of a given
// size is mounted on a folder in a mount namespace of that process alone (as
// root, or as root of a new user namespace), so the test process keeps its
// own mounts.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/in_child.hpp"

namespace qm::test {

// Enters a mount namespace of its own with a tmpfs of `bytes` on `folder`;
// else says why not. For a child process only.
inline std::optional<std::string> small_disk_on(const std::filesystem::path& folder, std::size_t bytes) {
    auto failed = [](const std::string& step) { return step + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare");
        auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return failed("user namespace map");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return failed("mount tmpfs");
    return std::nullopt;
}

// What `fn` answers (an exception's text after "failed: "), run in a child
// process with a tmpfs of `bytes` on `folder`; nothing when no tmpfs can be
// mounted here (`why_not` then says why). `fn` must not use the test
// framework's checks: it runs in another process.
inline std::optional<std::string> on_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                                                const std::function<std::string()>& fn,
                                                std::string* why_not = nullptr) {
    return in_child([&] { return small_disk_on(folder, bytes); }, fn, why_not);
}

}  // namespace qm::test
