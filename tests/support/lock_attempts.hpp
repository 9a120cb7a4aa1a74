#pragma once
// While one lives, every non-blocking lock attempt on one lock file (a
// launcher trying to take a game over) is counted and, when an errno is
// given, fails with it; every other lock call goes to flock as always.

#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/platform/file_lock.hpp"

namespace qm::test {

class LockAttempts {
public:
    explicit LockAttempts(const std::filesystem::path& file, int error = 0) {
        {
            std::lock_guard lock(state().mutex);
            state().file = file.parent_path().filename() / file.filename();
        }
        state().count = 0;
        state().error = error;
        previous_ = platform::replace_lock_call(&attempt);
    }
    ~LockAttempts() { platform::replace_lock_call(previous_); }
    LockAttempts(const LockAttempts&) = delete;
    LockAttempts& operator=(const LockAttempts&) = delete;

    int count() const { return state().count.load(); }

private:
    struct State {
        std::mutex mutex;
        std::filesystem::path file;  // its folder's name and its own
        std::atomic<int> count{0};
        std::atomic<int> error{0};
    };
    static State& state() {
        static State s;
        return s;
    }
    // Whether fd is open on the watched file.
    static bool watched(int fd) {
        char link[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        const std::filesystem::path opened(std::string(link, static_cast<std::size_t>(n)));
        std::lock_guard lock(state().mutex);
        return opened.parent_path().filename() / opened.filename() == state().file;
    }
    static int attempt(int fd, int operation) {
        const int saved = errno;
        if ((operation & LOCK_NB) == 0 || !watched(fd)) {
            errno = saved;
            return ::flock(fd, operation);
        }
        ++state().count;
        if (const int error = state().error.load()) {
            errno = error;
            return -1;
        }
        return ::flock(fd, operation);
    }

    platform::LockCall previous_ = nullptr;
};

}  // namespace qm::test
