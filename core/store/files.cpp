#include "core/store/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/platform/file_read.hpp"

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
    int release_close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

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

void write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (options.create_parent) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw os_error(ec.value());
    }

    // Each write gets its own temporary name, so two writers never share bytes.
    std::string tmpl = (parent / (target.filename().string() + ".XXXXXX.tmp")).string();
    int raw = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (raw < 0) throw os_error(errno);
    Fd fd(raw);
    const std::string tmp = tmpl;
    try {
        if (::fchmod(fd.get(), options.mode) != 0) throw os_error(errno);
        write_all(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) throw os_error(errno);
        if (fd.release_close() != 0) throw os_error(errno);
        if (::rename(tmp.c_str(), target.c_str()) != 0) throw os_error(errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void write_json_atomic(const fs::path& target, const json::Value& value, JsonStyle style,
                       const WriteOptions& options) {
    std::string bytes = style == JsonStyle::pretty ? json::dump_pretty(value) : json::dump_compact(value);
    write_file_atomic(target, bytes, options);
}

std::optional<std::string> read_file_if_exists(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
    return platform::read_regular_file(path, max_bytes);
}

std::string read_file(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
    auto bytes = read_file_if_exists(path, max_bytes);
    if (!bytes) throw os_error(ENOENT);
    return std::move(*bytes);
}

}  // namespace qm::store
