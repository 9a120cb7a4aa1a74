#pragma once
// While one lives, every file lock the launcher takes fails with the given
// errno, as on a file system without locks (ENOLCK, EOPNOTSUPP, ENOSYS) or
// with a broken lock call.

#include <atomic>
#include <cerrno>

#include "core/platform/file_lock.hpp"

namespace qm::test {

class FailingLocks {
public:
    explicit FailingLocks(int error) : previous_((failing_errno() = error, platform::replace_lock_call(&fail))) {}
    ~FailingLocks() { platform::replace_lock_call(previous_); }
    FailingLocks(const FailingLocks&) = delete;
    FailingLocks& operator=(const FailingLocks&) = delete;

private:
    static std::atomic<int>& failing_errno() {
        static std::atomic<int> error{ENOLCK};
        return error;
    }
    static int fail(int, int) {
        errno = failing_errno();
        return -1;
    }
    platform::LockCall previous_;
};

}  // namespace qm::test
