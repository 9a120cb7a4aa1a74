#pragma once
// An X server of a process's own (Xvfb), for tests and benchmarks that put
// real windows on a screen: Xvfb picks a free display itself and writes its
// number to fd 3 once it accepts clients.
//
//     qm::test::PrivateX x("1280x800x24");   // x.display is ":N", empty when Xvfb failed
//     setenv("DISPLAY", x.display.c_str(), 1);

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qm::test {

class PrivateX {
public:
    explicit PrivateX(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~PrivateX() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    std::string display;

private:
    pid_t pid_ = -1;
};

}  // namespace qm::test
