#include "core/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/platform/process.hpp"
#include "core/store/validators.hpp"

namespace qm::zip {
namespace {

Error code_error(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error e(zip_error_strerror(&error));
    zip_error_fini(&error);
    return e;
}

zip_int32_t method_of(Method method) {
    return method == Method::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
}

// zlib's default level; libzip's own default is the slowest one.
constexpr zip_uint32_t deflate_level = 6;

// A name that libzip, too, reads as UTF-8 is written with the UTF-8 mark.
// libzip counts a control character other than tab, CR and LF as code page
// 437, and would refuse such a name marked UTF-8. Any other name is left to
// libzip's guess, which stores its bytes as they are and without the mark.
zip_flags_t name_encoding(std::string_view name) {
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
    return !control && store::is_valid_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
}

// The places of the members as the archive's own records give them, read
// without libzip, which keeps them to itself.
class RawZip {
public:
    // A member's local header and data: [begin, end) of the file.
    struct Span {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::uint64_t compressed = 0;
    };

    explicit RawZip(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!fd_) throw os_error(path.string(), errno);
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) throw os_error(path.string(), errno);
        size_ = static_cast<std::uint64_t>(st.st_size);
    }

    // Every end record in the stretch where a reader looks for one (the
    // record, a comment of up to 65,535 bytes and the ZIP64 locator); each
    // as the spans of the directory it describes, or none when that does not
    // read as a directory.
    std::vector<std::optional<std::vector<Span>>> directories() const {
        std::vector<std::optional<std::vector<Span>>> out;
        constexpr std::uint64_t end_record = 22, tail_max = 65'535 + end_record + 20;
        if (size_ < end_record) return out;
        const std::uint64_t tail_at = size_ - std::min(size_, tail_max);
        std::string tail;
        if (!read(tail_at, static_cast<std::size_t>(size_ - tail_at), tail)) return out;
        for (std::size_t at = 0; at + end_record <= tail.size(); ++at)
            if (tail.compare(at, 4, "PK\x05\x06") == 0) out.push_back(directory(tail_at + at, tail.substr(at, end_record)));
        return out;
    }

private:
    static std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
        std::uint64_t n = 0;
        for (std::size_t i = width; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
        return n;
    }
    static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
    }

    bool read(std::uint64_t at, std::size_t n, std::string& out) const {
        if (at > size_ || n > size_ - at) return false;
        out.resize(n);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_.get(), out.data() + done, n - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    std::optional<std::vector<Span>> directory(std::uint64_t record_at, std::string_view record) const {
        std::uint64_t count = le(record, 10, 2), dir_size = le(record, 12, 4), dir_at = le(record, 16, 4);
        std::string zip64;
        if (record_at >= 20 && read(record_at - 20, 20, zip64) && zip64.starts_with("PK\x06\x07")) {
            if (!read(le(zip64, 8, 8), 56, zip64) || !zip64.starts_with("PK\x06\x06")) return std::nullopt;
            count = le(zip64, 32, 8);
            dir_size = le(zip64, 40, 8);
            dir_at = le(zip64, 48, 8);
        }
        std::string dir;
        if (dir_size > size_ || !read(dir_at, static_cast<std::size_t>(dir_size), dir)) return std::nullopt;
        std::vector<Span> spans;
        std::size_t at = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (dir.size() - at < 46 || dir.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
            const std::size_t name = le(dir, at + 28, 2), extra = le(dir, at + 30, 2), comment = le(dir, at + 32, 2);
            if (dir.size() - at - 46 < name + extra + comment) return std::nullopt;
            std::uint64_t compressed = le(dir, at + 20, 4), offset = le(dir, at + 42, 4);
            const bool size_wide = le(dir, at + 24, 4) == 0xffffffff, compressed_wide = compressed == 0xffffffff;
            if (compressed_wide || offset == 0xffffffff || size_wide) {
                // The ZIP64 field holds the wide values in this order, each only when needed.
                const std::string_view fields = std::string_view(dir).substr(at + 46 + name, extra);
                for (std::size_t f = 0; f + 4 <= fields.size();) {
                    const std::size_t id = le(fields, f, 2), len = le(fields, f + 2, 2);
                    if (fields.size() - f - 4 < len) break;
                    if (id == 1) {
                        std::size_t v = f + 4;
                        auto next = [&](std::uint64_t& out) {
                            if (v + 8 > f + 4 + len) return;
                            out = le(fields, v, 8);
                            v += 8;
                        };
                        std::uint64_t ignored = 0;
                        if (size_wide) next(ignored);
                        if (compressed_wide) next(compressed);
                        if (offset == 0xffffffff) next(offset);
                        break;
                    }
                    f += 4 + len;
                }
            }
            // The local header's own name and extra field lengths; a header
            // that cannot be read takes at least its fixed part.
            std::uint64_t header = 30;
            std::string local;
            if (read(offset, 30, local) && local.starts_with("PK\x03\x04")) header += le(local, 26, 2) + le(local, 28, 2);
            spans.push_back({offset, add(add(offset, header), compressed), compressed});
            at += 46 + name + extra + comment;
        }
        return spans;
    }

    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

}  // namespace

Member::Member(Member&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

Member& Member::operator=(Member&& other) noexcept {
    if (this != &other) {
        if (file_) zip_fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

Member::~Member() {
    if (file_) zip_fclose(file_);
}

std::size_t Member::read(char* out, std::size_t size) {
    zip_int64_t n = zip_fread(file_, out, size);
    if (n < 0) throw Error(zip_error_strerror(zip_file_get_error(file_)));
    return static_cast<std::size_t>(n);
}

Archive::Archive(const fs::path& path) : path_(path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) throw code_error(code);
}

Archive::Archive(Archive&& other) noexcept
    : path_(std::move(other.path_)), archive_(std::exchange(other.archive_, nullptr)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
    if (this != &other) {
        if (archive_) zip_discard(archive_);
        path_ = std::move(other.path_);
        archive_ = std::exchange(other.archive_, nullptr);
    }
    return *this;
}

Archive::~Archive() {
    if (archive_) zip_discard(archive_);
}

void Archive::fail() const {
    throw Error(zip_error_strerror(zip_get_error(archive_)));
}

std::uint64_t Archive::size() const {
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string Archive::name(std::uint64_t index) const {
    const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    if (!raw) fail();
    return raw;
}

std::string Archive::raw_name(std::uint64_t index) const {
    const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (!raw) fail();
    return raw;
}

std::uint64_t Archive::declared_size(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) fail();
    return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

std::optional<std::uint32_t> Archive::declared_crc(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) fail();
    if (!(st.valid & ZIP_STAT_CRC)) return std::nullopt;
    return st.crc;
}

mode_t Archive::unix_type(std::uint64_t index) const {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) != 0) return 0;
    if (opsys != ZIP_OPSYS_UNIX) return 0;
    return static_cast<mode_t>((attributes >> 16) & S_IFMT);
}

Member Archive::open(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file) fail();
    return Member(file);
}

void Archive::check_members_apart() const {
    // The directory libzip read is one of those the end records describe:
    // every one of them that lists the same members must keep them apart.
    const std::uint64_t count = size();
    bool found = false;
    for (auto& spans : RawZip(path_).directories()) {
        if (!spans || spans->size() != count) continue;
        bool same = true;
        for (std::uint64_t i = 0; i < count && same; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            same = zip_stat_index(archive_, i, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) &&
                   st.comp_size == (*spans)[i].compressed;
        }
        if (!same) continue;
        found = true;
        std::sort(spans->begin(), spans->end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
        std::uint64_t reached = 0;
        for (const auto& span : *spans) {
            if (span.begin < reached) throw Error("archive has overlapping entries");
            reached = span.end;
        }
    }
    if (count > 0 && !found) throw Error("archive has overlapping entries");
}

std::uint64_t Archive::index_of(std::string_view name) const {
    zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), 0);
    if (index < 0) fail();
    return static_cast<std::uint64_t>(index);
}

Writer::Writer(const fs::path& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) throw code_error(code);
}

Writer::~Writer() {
    if (archive_) zip_discard(archive_);
}

void Writer::fail(std::string_view what) const {
    Error e(zip_error_strerror(zip_get_error(archive_)));
    e.add_context(std::string(what));
    throw e;
}

std::uint64_t Writer::added(std::int64_t index, std::string_view name, Method method) {
    if (index < 0) fail(name);
    auto i = static_cast<std::uint64_t>(index);
    if (zip_set_file_compression(archive_, i, method_of(method), method == Method::deflate ? deflate_level : 0) != 0)
        fail(name);
    return i;
}

std::uint64_t Writer::add_bytes(std::string_view name, std::string_view bytes, Method method) {
    // libzip keeps the buffer until the archive is written and frees it then;
    // an empty member needs none (libzip would keep no pointer to free).
    void* copy = nullptr;
    if (!bytes.empty()) {
        copy = std::malloc(bytes.size());
        if (!copy) throw Error("out of memory");
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t* source = zip_source_buffer(archive_, copy, bytes.size(), copy ? 1 : 0);
    if (!source) {
        std::free(copy);
        fail(name);
    }
    zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, name_encoding(name));
    if (index < 0) zip_source_free(source);
    return added(index, name, method);
}

std::uint64_t Writer::add_file(std::string_view name, const fs::path& file, Method method) {
    zip_source_t* source = zip_source_file(archive_, file.c_str(), 0, -1);
    if (!source) fail(name);
    zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, name_encoding(name));
    if (index < 0) zip_source_free(source);
    return added(index, name, method);
}

std::uint64_t Writer::add_dir(std::string_view name) {
    zip_int64_t index = zip_dir_add(archive_, std::string(name).c_str(), name_encoding(name));
    if (index < 0) fail(name);
    return static_cast<std::uint64_t>(index);
}

void Writer::set_mtime(std::uint64_t index, std::time_t mtime) {
    if (zip_file_set_mtime(archive_, index, mtime, 0) != 0) fail("member " + std::to_string(index));
}

void Writer::close() {
    if (zip_close(archive_) != 0) fail("write archive");
    archive_ = nullptr;
}

std::optional<std::uint32_t> crc32_of(int fd) {
    uLong crc = ::crc32_z(0, Z_NULL, 0);
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return static_cast<std::uint32_t>(crc);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        crc = ::crc32_z(crc, buf, static_cast<z_size_t>(n));
    }
}

}  // namespace qm::zip
