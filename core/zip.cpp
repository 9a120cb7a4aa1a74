#include "core/zip.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/error.hpp"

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

Archive::Archive(const fs::path& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) throw code_error(code);
}

Archive::Archive(Archive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
    if (this != &other) {
        if (archive_) zip_discard(archive_);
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
    // libzip keeps the buffer until the archive is written and frees it then.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!copy) throw Error("out of memory");
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive_, copy, bytes.size(), 1);
    if (!source) {
        std::free(copy);
        fail(name);
    }
    zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
    return added(index, name, method);
}

std::uint64_t Writer::add_file(std::string_view name, const fs::path& file, Method method) {
    zip_source_t* source = zip_source_file(archive_, file.c_str(), 0, -1);
    if (!source) fail(name);
    zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
    return added(index, name, method);
}

std::uint64_t Writer::add_dir(std::string_view name) {
    zip_int64_t index = zip_dir_add(archive_, std::string(name).c_str(), ZIP_FL_ENC_UTF_8);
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
