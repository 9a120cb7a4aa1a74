#include "core/platform/listed_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/error.hpp"

namespace qm::platform {
namespace {

// Every open of a file for reading: non-blocking, so that a FIFO cannot hold
// the open; a terminal never becomes the process's own.
constexpr int file_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Whether an open's error says that the name leads to no regular file, or
// no folder, any more: gone, a link where links are refused, a folder's
// place taken by a file, a socket, a device without its driver.
bool gone_or_replaced(int error) noexcept {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENXIO || error == ENODEV;
}

int open_retrying(int folder, const char* path, int flags) noexcept {
    int fd;
    do fd = ::openat(folder, path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The kernel's openat2 (Linux 5.6) refuses every link on the way in one call;
// a kernel or a sandbox without it leaves the walk below.
std::atomic<bool> openat2_missing{false};

// `path` below `folder` with no link followed on the way: part by part, each
// folder opened as a handle only (searching a folder needs no right to read
// it, as with any open). -1 with errno set on failure.
int walk_refusing_links(int folder, const char* path, int flags) noexcept {
    char parts[PATH_MAX];
    const std::size_t size = std::strlen(path);
    if (size >= sizeof parts) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (path[0] == '/') {
        errno = EXDEV;  // as openat2 answers a path that leaves the folder
        return -1;
    }
    std::memcpy(parts, path, size + 1);
    UniqueFd held;  // the folder reached so far, unless it is `folder` itself
    int at = folder;
    char* part = parts;
    for (;;) {
        char* next = std::strchr(part, '/');
        if (next) *next++ = '\0';
        while (next && *next == '/') ++next;
        const bool last = !next || *next == '\0';
        if (std::strcmp(part, "..") == 0) {
            errno = EXDEV;
            return -1;
        }
        if (last) return open_retrying(at, *part ? part : ".", flags | O_NOFOLLOW);
        if (std::strcmp(part, ".") != 0) {
            const int folder_fd = open_retrying(at, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder_fd < 0) return -1;
            held = UniqueFd(folder_fd);
            at = held.get();
        }
        part = next;
    }
}

// The entry an open gave: its descriptor and state, or the errno of the failure.
OpenedEntry opened(int fd) noexcept {
    OpenedEntry out;
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    UniqueFd held(fd);
    if (::fstat(fd, &out.st) != 0) {
        out.error = errno;
        return out;
    }
    out.fd = std::move(held);
    return out;
}

// The entry as a listing's: a name that no longer leads to what the listing
// showed is a change, no error.
OpenedEntry as_listed(OpenedEntry out) noexcept {
    if (!out.fd && gone_or_replaced(out.error)) out.error = 0;
    return out;
}

// The entry for reading it whole: nullopt when nothing is there; any other
// failure is thrown with the operating system's message.
std::optional<OpenedEntry> for_reading(OpenedEntry out) {
    if (out.fd) return out;
    if (out.error == ENOENT) return std::nullopt;
    throw os_error(out.error);
}

std::string read_all(const OpenedEntry& file, std::optional<std::uint64_t> max_bytes) {
    const struct stat& st = file.st;
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    if (max_bytes && static_cast<std::uint64_t>(st.st_size) > *max_bytes) throw Error("file too large");
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (max_bytes && out.size() > *max_bytes) throw Error("file too large");  // it grew meanwhile
    }
    return out;
}

}  // namespace

int open_beneath(int folder, const char* path, int flags) noexcept {
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        long fd;
        do fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) return static_cast<int>(fd);
        // A sandbox that does not know the call may answer EPERM; the walk
        // then gives the real answer.
        if (errno != ENOSYS && errno != EPERM) return -1;
        if (errno == ENOSYS) openat2_missing.store(true, std::memory_order_relaxed);
    }
    return walk_refusing_links(folder, path, flags);
}

OpenedEntry open_regular_file(int folder, const char* path, Links links) noexcept {
    OpenedEntry out = as_listed(opened(links == Links::refused ? open_beneath(folder, path, file_flags)
                                                               : open_retrying(folder, path, file_flags)));
    if (!out.fd) return out;
    if (!S_ISREG(out.st.st_mode)) {
        out.fd.reset();  // a FIFO, a device, a folder: never read
    } else if (::fcntl(out.fd.get(), F_SETFL, 0) != 0) {  // reads block as usual from here on
        out.error = errno;
        out.fd.reset();
    }
    return out;
}

OpenedEntry open_folder_in(int folder, const char* name) noexcept {
    return as_listed(opened(open_retrying(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

std::vector<ListedEntry> list_folder(int folder) {
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    DIR* dir = own ? ::fdopendir(own.get()) : nullptr;
    if (!dir) throw os_error(errno);
    own.release();
    ::rewinddir(dir);  // the copy shares its place in the listing with `folder`
    std::vector<ListedEntry> out;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            error = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since the folder was read
                error = errno;
                break;
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_FIFO;
        }
        out.push_back({std::string(name), type});
    }
    ::closedir(dir);
    if (error != 0) throw os_error(error);
    return out;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
    auto file = for_reading(opened(::open(path.c_str(), file_flags)));
    if (!file) return std::nullopt;
    return read_all(*file, max_bytes);
}

std::optional<std::string> read_regular_file_beneath(const fs::path& base, const fs::path& relative,
                                                     std::optional<std::uint64_t> max_bytes) {
    auto dir = for_reading(opened(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return std::nullopt;
    std::string path;
    for (const auto& part : relative.relative_path()) {
        if (part.empty()) continue;
        if (part == "..") throw Error("unsafe path");
        if (!path.empty()) path += '/';
        path += part.native();
    }
    if (path.empty()) throw os_error(EISDIR);
    auto file = for_reading(opened(open_beneath(dir->fd.get(), path.c_str(), file_flags)));
    if (!file) return std::nullopt;
    return read_all(*file, max_bytes);
}

}  // namespace qm::platform
