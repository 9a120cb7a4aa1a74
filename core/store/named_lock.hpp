#pragma once
// A process-wide lock per name: holding one name never blocks another, and a
// name's slot lives only while someone holds or waits for it. Not reentrant.
//
// FileLock is the lock of a state file that other launcher processes honour
// too (a user may start the launcher twice on one data folder).

#include <filesystem>
#include <string>

namespace qm::store {

class NamedLock {
public:
    explicit NamedLock(std::string name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

private:
    std::string name_;
};

// The in-process lock named by `lock_file`, then an advisory lock (flock) on
// that file, created when missing and never removed, so that every thread of
// every process waits for the holder. Where that lock cannot be had for any
// reason but another holder (the file's folder is gone, nothing can be written
// there, the file cannot be opened, the file system refuses the lock), the
// in-process lock alone holds; such a failure is written to standard error
// once per process and kind. Never fails. Not reentrant.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lock_file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    NamedLock in_process_;
    int fd_ = -1;
};

// Opens `path` (created when missing) to be locked: for reading and writing,
// as an exclusive lock may need a descriptor open for writing (the NFSv4
// client emulates flock with a byte-range lock); read-only only where the
// file cannot be written (EACCES, EROFS). -1 with errno set on failure.
int open_lock_file(const std::filesystem::path& path);

// Says on standard error, once per process and `step` ("open", "lock") and
// errno, that a lock across processes cannot be had and this process goes
// on with its own locks alone.
void report_without_lock(const char* step, const std::filesystem::path& path, int error);

// "<state file>.lock", the lock file beside a state file.
std::filesystem::path lock_file_of(const std::filesystem::path& state_file);

}  // namespace qm::store
