#pragma once
// Stand-ins for file systems whose locks are not those of a local disk: while
// one lives, every file lock the launcher takes goes through it.

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

#include "core/platform/file_lock.hpp"

namespace qm::test {

// Every lock fails with the given errno, as on a file system without locks
// (ENOLCK, EOPNOTSUPP, ENOSYS) or with a broken lock call.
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

// The rule of the Linux NFSv4 client, which emulates flock with a whole-file
// byte-range lock: an exclusive lock on a descriptor that is not open for
// writing fails with EBADF. Everything else is the real flock.
class Nfs4Locks {
public:
    Nfs4Locks() : previous_(platform::replace_lock_call(&lock)) {}
    ~Nfs4Locks() { platform::replace_lock_call(previous_); }
    Nfs4Locks(const Nfs4Locks&) = delete;
    Nfs4Locks& operator=(const Nfs4Locks&) = delete;

private:
    static int lock(int fd, int operation) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return -1;
        if ((operation & LOCK_EX) && (flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        return ::flock(fd, operation);
    }
    platform::LockCall previous_;
};

}  // namespace qm::test
