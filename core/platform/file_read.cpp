/*
 * Reads a whole regular file into a string, opening it without blocking and judging its kind and
 * size on the descriptor. opened turns an open result into a descriptor, or nullopt for a missing
 * file. read_all then checks the file with fstat and reads it in 64 KiB chunks. The beneath
 * variant first opens the base folder, joins the parts of the relative path with '/' and passes
 * the result to open_beneath.
 */
#include "core/platform/file_read.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/platform/listed_file.hpp"
#include "core/platform/process.hpp"

namespace qm::platform {
namespace {

// O_NONBLOCK keeps a FIFO at the path from holding up the open; read_all's kind check then refuses
// it.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// An open result: the descriptor, or nullopt for a missing file.
std::optional<UniqueFd> opened(int fd) {
    if (fd >= 0) return UniqueFd(fd);
    if (errno == ENOENT) return std::nullopt;
    throw os_error(errno);
}

std::string read_all(const UniqueFd& fd, std::optional<std::uint64_t> max_bytes) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw os_error(errno);
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    // Checked first against fstat's size, so an oversized file is refused before any byte is read.
    if (max_bytes && static_cast<std::uint64_t>(st.st_size) > *max_bytes) throw Error("file too large");
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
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

std::optional<std::string> read_regular_file(const fs::path& path, std::optional<std::uint64_t> max_bytes) {
    auto fd = opened(::open(path.c_str(), read_flags));
    if (!fd) return std::nullopt;
    return read_all(*fd, max_bytes);
}

std::optional<std::string> read_regular_file_beneath(const fs::path& base, const fs::path& relative,
                                                     std::optional<std::uint64_t> max_bytes) {
    auto dir = opened(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    std::string path;
    // relative_path drops any root, and empty parts are skipped; e.g. "/a//b/" yields "a/b".
    for (const auto& part : relative.relative_path()) {
        if (part.empty()) continue;
        if (part == "..") throw Error("unsafe path");
        if (!path.empty()) path += '/';
        path += part.native();
    }
    // An empty relative path, or just "/", would name the base folder itself, so it fails as a
    // directory.
    if (path.empty()) throw os_error(EISDIR);
    auto file = opened(open_beneath(dir->get(), path.c_str(), read_flags));
    if (!file) return std::nullopt;
    return read_all(*file, max_bytes);
}

}  // namespace qm::platform
