#include "core/store/named_lock.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/platform/file_lock.hpp"

namespace qm::store {
namespace {

struct LockSlot {
    bool held = false;
    std::size_t users = 0;
    std::condition_variable released;
};

struct LockRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, LockSlot> slots;  // nodes keep their address
};

LockRegistry& lock_registry() {
    static LockRegistry registry;
    return registry;
}

}  // namespace

void report_without_lock(const char* step, const std::filesystem::path& path, int error) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, int>> told;
    {
        std::lock_guard guard(mutex);
        if (!told.emplace(step, error).second) return;
    }
    std::cerr << "file lock: cannot " << step << " " << path.string() << ": " << os_error(error).chain()
              << "; this process goes on with its own locks alone\n";
}

int open_lock_file(const std::filesystem::path& path) {
    constexpr int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    if (fd >= 0 || (errno != EACCES && errno != EROFS)) return fd;
    return ::open(path.c_str(), O_RDONLY | flags, 0644);
}

namespace {

// The descriptor of `path`, locked, or -1 where no such lock can be had: the
// lock file cannot be opened or the lock call fails (another holder only
// makes it wait).
int lock_across_processes(const std::filesystem::path& path) {
    for (;;) {
        const int fd = open_lock_file(path);
        if (fd < 0) {
            // No folder to hold it (an instance removed meanwhile), or a place
            // where nothing can be written anyway, need no word.
            if (errno != ENOENT && errno != EACCES && errno != EROFS) report_without_lock("open", path, errno);
            return -1;
        }
        if (platform::lock_file(fd, LOCK_EX) != 0) {
            const int err = errno;
            ::close(fd);
            report_without_lock("lock", path, err);
            return -1;
        }
        // While this waited, the holder may have removed the file with its
        // folder; a lock on a file without a name guards nothing.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
}

}  // namespace

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {
    LockRegistry& r = lock_registry();
    std::unique_lock guard(r.mutex);
    LockSlot& slot = r.slots[name_];
    ++slot.users;
    slot.released.wait(guard, [&] { return !slot.held; });
    slot.held = true;
}

NamedLock::~NamedLock() {
    LockRegistry& r = lock_registry();
    std::lock_guard guard(r.mutex);
    auto it = r.slots.find(name_);
    it->second.held = false;
    if (--it->second.users == 0) {
        r.slots.erase(it);
    } else {
        it->second.released.notify_one();
    }
}

FileLock::FileLock(const std::filesystem::path& lock_file)
    : in_process_("file lock " + lock_file.lexically_normal().string()), fd_(lock_across_processes(lock_file)) {}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets the lock go
}

std::filesystem::path lock_file_of(const std::filesystem::path& state_file) {
    std::filesystem::path lock = state_file;
    lock += ".lock";
    return lock;
}

}  // namespace qm::store
