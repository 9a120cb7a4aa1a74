#pragma once
// A part of a test run in a child process of its own, for what must not touch
// the test process: another user, a mount namespace.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "support/process_util.hpp"

namespace qm::test {

// What `fn` answers (an exception's text after "failed: "), run in a child
// process once `enter` has made it ready; nothing when `enter` says why it
// cannot (that text, in `why_not` when given). Neither may use the test
// framework's checks: they run in another process.
inline std::optional<std::string> in_child(const std::function<std::optional<std::string>()>& enter,
                                           const std::function<std::string()>& fn, std::string* why_not = nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        std::string report;
        int status = 0;
        if (auto refused = enter()) {
            report = *refused;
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
    if (WEXITSTATUS(status) == 77) {
        if (why_not) *why_not = report;
        return std::nullopt;
    }
    return report;
}

}  // namespace qm::test
