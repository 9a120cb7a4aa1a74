#include "core/store/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/listed_file.hpp"

namespace qm::store {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

void write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void copy_bytes(int from, int to) {
    // copy_file_range copies within the kernel (and shares the blocks where
    // the file system can); it refuses some pairs of files (another file
    // system before Linux 5.19, special files), which are then copied here.
    bool in_kernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (in_kernel) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) continue;
            if (n == 0) return;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
                errno != EPERM)
                throw os_error(errno);
            in_kernel = false;  // the offsets stand where the kernel left them
            buffer.resize(std::size_t{1} << 17);
        }
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) return;
        write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

namespace {

// The letters of the unique part of a temporary name.
constexpr std::string_view unique_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t unique_length = 6;
// Names taken by another writer or a cleaner in a row before creating gives up.
constexpr int create_tries = 100;

std::string unique_part() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, unique_chars.size() - 1);
    std::string out(unique_length, ' ');
    for (char& c : out) c = unique_chars[pick(random)];
    return out;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name in `folder` still leads to the open file `fd`.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
}

// "<target>.XXXXXX<suffix>", the names TempSibling gives.
bool is_temporary_of(std::string_view entry, std::string_view target, std::string_view suffix) {
    if (entry.size() != target.size() + 1 + unique_length + suffix.size()) return false;
    if (!entry.starts_with(target) || entry[target.size()] != '.' || !entry.ends_with(suffix)) return false;
    for (char c : entry.substr(target.size() + 1, unique_length))
        if (unique_chars.find(c) == std::string_view::npos) return false;
    return true;
}

// Removes the temporaries of `target` that no writer holds. Best effort: a
// folder that cannot be read keeps them.
void remove_stale_temporaries(int folder, std::string_view target, std::string_view suffix) {
    std::vector<std::string> found;
    {
        int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (scan < 0) return;
        DIR* dir = ::fdopendir(scan);
        if (!dir) {
            ::close(scan);
            return;
        }
        while (const dirent* e = ::readdir(dir))
            if (is_temporary_of(e->d_name, target, suffix)) found.emplace_back(e->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : found) {
        // For writing where it can be: NFSv4 refuses an exclusive lock on a
        // descriptor open for reading only.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::openat(folder, name.c_str(), O_RDWR | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(folder, name.c_str(), O_RDONLY | flags);
        Fd file(fd);
        struct stat st {};
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Held by its writer still at work, or no lock to tell: left alone.
        if (platform::lock_file(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (still_named(folder, name, file.get())) ::unlinkat(folder, name.c_str(), 0);
    }
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view suffix) {
    return std::string(name) + "." + unique_part() + std::string(suffix);
}

bool is_temporary_name(std::string_view name, std::string_view suffix) {
    const std::size_t tail = 1 + unique_length + suffix.size();
    return name.size() > tail && is_temporary_of(name, name.substr(0, name.size() - tail), suffix);
}

OpenFolder::OpenFolder(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw os_error(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        throw os_error(err);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

OpenFolder::~OpenFolder() { ::close(fd_); }

TempSibling::TempSibling(const OpenFolder& folder, std::string_view name, std::string_view suffix, mode_t mode)
    : folder_(folder), target_(name) {
    if (target_.empty() || target_ == "." || target_ == ".." || target_.find('/') != std::string::npos)
        throw Error("bad file name: " + target_);
    remove_stale_temporaries(folder.fd(), target_, suffix);
    for (int tries = 1;; ++tries) {
        std::string candidate = temporary_name(target_, suffix);
        Fd file(::openat(folder.fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            if (errno == EEXIST && tries < create_tries) continue;
            throw os_error(errno);
        }
        // A cleaner that opened the new file before it was locked takes it
        // away; then another name, and this one goes if it is still there.
        // Once locked and still named, it is ours. Where no lock can be had
        // (another holder aside), no cleaner can take one to take it away.
        const bool locked = platform::lock_file(file.get(), LOCK_EX | LOCK_NB) == 0;
        if (!(locked || platform::lock_unsupported(errno)) || !still_named(folder.fd(), candidate, file.get())) {
            if (still_named(folder.fd(), candidate, file.get())) ::unlinkat(folder.fd(), candidate.c_str(), 0);
            if (tries < create_tries) continue;
            throw Error("cannot create a temporary file beside " + target_);
        }
        if (::fchmod(file.get(), mode) != 0 || (lock_fd_ = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)) < 0) {
            const int err = errno;
            ::unlinkat(folder.fd(), candidate.c_str(), 0);
            throw os_error(err);
        }
        name_ = std::move(candidate);
        fd_ = file.release();
        return;
    }
}

TempSibling::~TempSibling() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(folder_.fd(), name_.c_str(), 0);
    ::close(lock_fd_);
}

void TempSibling::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) throw os_error(errno);
}

void TempSibling::commit() {
    close();
    if (!still_named(folder_.fd(), name_, lock_fd_)) throw Error("temporary file taken away: " + name_);
    if (::renameat(folder_.fd(), name_.c_str(), folder_.fd(), target_.c_str()) != 0) throw os_error(errno);
    committed_ = true;
}

bool TempSibling::commit_once() {
    close();
    if (!still_named(folder_.fd(), name_, lock_fd_)) throw Error("temporary file taken away: " + name_);
    if (::linkat(folder_.fd(), name_.c_str(), folder_.fd(), target_.c_str(), 0) == 0) return true;
    if (errno != EEXIST) throw os_error(errno);
    return false;
}

namespace {

// Writes a temporary of its own beside `target`, filled by `fill` (given its
// descriptor), and gives it the target's name: replacing what is there, or
// (`once`) only when the name is free. False when `once` found the name
// taken. Every error names the target.
bool write_through_temporary(const fs::path& target, const WriteOptions& options, bool once,
                             const std::function<void(int fd)>& fill) {
    return with_context("write " + target.string(), [&] {
        fs::path parent = target.parent_path();
        if (parent.empty()) parent = ".";
        if (options.create_parent) {
            std::error_code ec;
            fs::create_directories(parent, ec);
            if (ec) throw os_error(ec.value());
        }

        // Each write gets its own temporary, so two writers never share bytes.
        const OpenFolder folder(parent);
        TempSibling tmp(folder, target.filename().string(), ".tmp", options.mode);
        fill(tmp.fd());
        if (::fsync(tmp.fd()) != 0) throw os_error(errno);
        if (once) {
            if (!tmp.commit_once()) return false;
        } else {
            tmp.commit();
        }
        // Make the new name itself durable; a failure here loses nothing already written.
        ::fsync(folder.fd());
        return true;
    });
}

bool write_bytes(const fs::path& target, std::string_view bytes, const WriteOptions& options, bool once) {
    return write_through_temporary(target, options, once, [&](int fd) { write_all(fd, bytes); });
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    write_bytes(target, bytes, options, false);
}

bool write_file_once(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    return write_bytes(target, bytes, options, true);
}

void write_json_atomic(const fs::path& target, const json::Value& value, JsonStyle style,
                       const WriteOptions& options) {
    std::string bytes = style == JsonStyle::pretty ? json::dump_pretty(value) : json::dump_compact(value);
    write_file_atomic(target, bytes, options);
}

void keep_unreadable_copy(const fs::path& path, mode_t mode) {
    const platform::OpenedEntry file = with_context(path.string(), [&] {
        platform::OpenedEntry opened = platform::open_regular_file(AT_FDCWD, path.c_str(), platform::Links::followed);
        if (opened.fd) return opened;
        throw opened.error != 0 ? os_error(opened.error) : Error("not a regular file");
    });
    fs::path keep = path;
    keep += ".unreadable";
    write_through_temporary(keep, {.mode = mode}, false, [&](int fd) { copy_bytes(file.fd.get(), fd); });
}

std::optional<std::string> read_file_if_exists(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
    return platform::read_regular_file(path, max_bytes);
}

std::string read_file(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
    auto bytes = read_file_if_exists(path, max_bytes);
    if (!bytes) throw os_error(ENOENT);
    return std::move(*bytes);
}

std::string file_version(const struct stat& st) {
    // FNV-1a over the fields: short in an address, and any change moves it.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint64_t field : {std::uint64_t(st.st_ino), std::uint64_t(st.st_size), std::uint64_t(st.st_mtim.tv_sec),
                                std::uint64_t(st.st_mtim.tv_nsec)}) {
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (field >> (8 * byte)) & 0xff;
            hash *= 0x100000001b3ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::optional<std::string> file_version(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return file_version(st);
}

}  // namespace qm::store
