#pragma once
// Advisory whole-file locks (flock). Every lock the launcher takes on a file
// goes through lock_file, so that tests can stand in a file system without
// such locks.

namespace qm::platform {

// flock(fd, operation), retried on EINTR; 0 or -1 with errno set.
int lock_file(int fd, int operation) noexcept;

// Whether a failed lock_file's errno says no such lock can be had here, so
// the caller goes ahead without it: every failure but another holder's lock
// (EWOULDBLOCK, with LOCK_NB). Among them: ENOLCK on a network mount without
// a lock manager, EOPNOTSUPP, ENOSYS, and EBADF from the NFSv4 client, which
// emulates flock with a byte-range lock and so refuses an exclusive lock on a
// descriptor not open for writing.
bool lock_unsupported(int error) noexcept;

// The call behind lock_file, the same for every thread; answers the one it
// replaces. For tests only.
using LockCall = int (*)(int fd, int operation);
LockCall replace_lock_call(LockCall call) noexcept;

}  // namespace qm::platform
