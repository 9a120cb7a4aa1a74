#include "core/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/listed_file.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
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

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t n = 0;
    for (std::size_t i = width; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
    return n;
}

void put_le(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t n) {
    for (std::size_t i = 0; i < width; ++i, n >>= 8) bytes[at + i] = static_cast<char>(n & 0xff);
}

void write_at(int fd, std::uint64_t at, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw os_error(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
}

// Answers a libzip callback's command. libzip is C: whatever the command
// throws would unwind through its frames; it becomes the source's error.
template <class Command>
zip_int64_t answer(zip_error_t* error, Command&& command) noexcept {
    try {
        return command();
    } catch (...) {
        zip_error_set(error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

void check_stop(const StopSignal* stop) {
    if (stop && stop->stopped()) throw Error(std::string(net::cancelled_text));
}

// The flag of a member whose name is marked as UTF-8.
constexpr std::uint64_t utf8_flag = 0x800;

// Whether libzip marks `name` as UTF-8 when writing it: a name of
// name_encoding()'s UTF-8 kind that is not plain ASCII.
bool marked_utf8(std::string_view name) {
    return name_encoding(name) == ZIP_FL_ENC_UTF_8 &&
           std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

// The archive's own records, read without libzip, which keeps them to
// itself: its end records and the members' places as its directory gives them.
class RawZip {
public:
    // An end record: where it lies, whether a ZIP64 locator precedes it, and
    // what it claims, the directory's place and number of records (from the
    // ZIP64 end record that locator points to); none when that record is
    // not there.
    struct End {
        std::uint64_t at = 0;
        bool zip64 = false;
        bool claims = false;
        std::uint64_t count = 0;
        std::uint64_t dir_at = 0;
        std::uint64_t dir_size = 0;
    };
    // A directory record: where it lies, where its member's local header
    // lies, its compressed size and its name as stored.
    struct Record {
        std::uint64_t at = 0;
        std::uint64_t local_at = 0;
        std::uint64_t compressed = 0;
        std::string name;
    };
    // A member's local header and data: [begin, end) of the file.
    struct Span {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::uint64_t compressed = 0;
    };

    static constexpr std::uint64_t end_record = 22, zip64_locator = 20;
    // The stretch at the end of the file libzip reads and looks through for
    // end records (the largest comment it allows for, the record and the
    // ZIP64 locator before it). A full stretch leaves the locator's place at
    // its front free.
    static constexpr std::uint64_t tail_max = 65'536 + end_record + zip64_locator;

    explicit RawZip(platform::UniqueFd fd) : fd_(std::move(fd)) {
        struct stat st {};
        if (::fstat(fd_.get(), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    }

    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

    // Chooses the end record of the archive as the Archive class says; none
    // when there is none where libzip looks for one.
    const std::optional<End>& find_end() {
        end_ = choose_end();
        return end_;
    }
    // The end record find_end() chose.
    const std::optional<End>& end() const { return end_; }

    // The end record of an archive without a comment, the last bytes of the
    // file, when it names a directory.
    std::optional<End> last_end() const {
        const std::uint64_t tail_size = std::min(size_, end_record + zip64_locator);
        std::string tail;
        if (size_ < end_record || !read(size_ - tail_size, static_cast<std::size_t>(tail_size), tail) ||
            tail.compare(tail.size() - end_record, 4, "PK\x05\x06") != 0)
            return std::nullopt;
        auto end = read_end(tail, size_ - tail_size, tail.size() - end_record);
        if (!names_directory(end)) return std::nullopt;
        return end;
    }

    // Whether the directory `end` claims lies before it and starts with a
    // directory record.
    bool names_directory(const End& end) const {
        std::string magic;
        return end.claims && end.dir_at <= end.at && end.dir_size <= end.at - end.dir_at &&
               read(end.dir_at, 4, magic) && magic == "PK\x01\x02";
    }

    // The records of the directory `end` names; none when they do not read
    // as a directory.
    std::optional<std::vector<Record>> records(const End& end) const {
        std::string dir;
        if (end.dir_size > size_ || !read(end.dir_at, static_cast<std::size_t>(end.dir_size), dir)) return std::nullopt;
        std::vector<Record> out;
        std::size_t at = 0;
        for (std::uint64_t i = 0; i < end.count; ++i) {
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
            out.push_back({end.dir_at + at, offset, compressed, dir.substr(at + 46, name)});
            at += 46 + name + extra + comment;
        }
        return out;
    }

    // The members' spans as the directory `end` names gives them.
    std::optional<std::vector<Span>> spans(const End& end) const {
        auto records = this->records(end);
        if (!records) return std::nullopt;
        std::vector<Span> out;
        out.reserve(records->size());
        for (const auto& r : *records) {
            // The local header's own name and extra field lengths; a header
            // that cannot be read takes at least its fixed part.
            std::uint64_t header = 30;
            std::string local;
            if (read(r.local_at, 30, local) && local.starts_with("PK\x03\x04"))
                header += le(local, 26, 2) + le(local, 28, 2);
            out.push_back({r.local_at, add(add(r.local_at, header), r.compressed), r.compressed});
        }
        return out;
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

private:
    static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
    }

    std::optional<End> choose_end() const {
        if (size_ < end_record) return std::nullopt;
        const std::uint64_t tail_at = size_ - std::min(size_, tail_max);
        std::string tail;
        if (!read(tail_at, static_cast<std::size_t>(size_ - tail_at), tail)) return std::nullopt;
        const std::size_t first = tail.size() == tail_max ? zip64_locator : 0;
        std::vector<std::size_t> found;
        std::optional<std::size_t> reaching;
        for (std::size_t at = tail.find("PK\x05\x06", first); at != std::string::npos && at + end_record <= tail.size();
             at = tail.find("PK\x05\x06", at + 1)) {
            // Every record after the one whose comment reaches the end of
            // the file lies in that comment.
            if (reaching) throw Error("archive has end records in its comment");
            if (tail_at + at + end_record + le(tail, at + 20, 2) == size_) reaching = at;
            found.push_back(at);
        }
        if (found.empty()) return std::nullopt;
        if (reaching) return read_end(tail, tail_at, *reaching);
        for (auto at = found.rbegin(); at != found.rend(); ++at)
            if (auto end = read_end(tail, tail_at, *at); names_directory(end)) return end;
        return read_end(tail, tail_at, found.back());
    }

    // The record at `at` of `tail` (read from `tail_at`) and what it claims.
    End read_end(std::string_view tail, std::uint64_t tail_at, std::size_t at) const {
        End end{.at = tail_at + at,
                .zip64 = at >= zip64_locator && tail.compare(at - zip64_locator, 4, "PK\x06\x07") == 0,
                .claims = true,
                .count = le(tail, at + 10, 2),
                .dir_at = le(tail, at + 16, 4),
                .dir_size = le(tail, at + 12, 4)};
        if (end.zip64) {
            std::string zip64;
            end.claims = read(le(tail, at - zip64_locator + 8, 8), 56, zip64) && zip64.starts_with("PK\x06\x06");
            if (end.claims) {
                end.count = le(zip64, 32, 8);
                end.dir_size = le(zip64, 40, 8);
                end.dir_at = le(zip64, 48, 8);
            }
        }
        return end;
    }

    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::optional<End> end_;
};

namespace {

// The archive file for reading, or libzip's words for why it cannot be
// opened ("No such file", "Can't open file: ...").
platform::UniqueFd open_archive(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw code_error(errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN);
    return fd;
}

// The archive file as libzip is shown it: the file's first `kept` bytes as
// they are, then `gap` zero bytes, then `end`. Reads go through a buffer of
// their own (libzip reads a directory a few bytes at a time) and fail once
// `stop` is notified.
class ArchiveView {
public:
    ArchiveView(platform::UniqueFd fd, std::uint64_t kept, std::uint64_t gap, std::string end, const StopSignal* stop)
        : fd_(std::move(fd)), kept_(kept), gap_(gap), end_(std::move(end)), stop_(stop), buf_(64 * 1024) {
        zip_error_init(&error_);
    }
    ~ArchiveView() { zip_error_fini(&error_); }

    // A libzip source reading the view; it owns the view from now on.
    static zip_source_t* source(std::unique_ptr<ArchiveView> view, zip_error_t* error) {
        zip_source_t* source = zip_source_function_create(&ArchiveView::call, view.get(), error);
        if (source) view.release();
        return source;
    }

private:
    std::uint64_t size() const { return kept_ + gap_ + end_.size(); }

    static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
        auto* view = static_cast<ArchiveView*>(state);
        return answer(&view->error_, [&] { return command(view, data, len, cmd); });
    }

    static zip_int64_t command(ArchiveView* view, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                view->offset_ = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return view->read(static_cast<char*>(data), len);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &view->error_);
                if (!st) return -1;
                st->size = view->size();
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(*st);
            }
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t to =
                    zip_source_seek_compute_offset(view->offset_, view->size(), data, len, &view->error_);
                if (to < 0) return -1;
                view->offset_ = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(view->offset_);
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&view->error_, data, len);
            case ZIP_SOURCE_FREE:
                delete view;
                return 0;
            case ZIP_SOURCE_ACCEPT_EMPTY:  // an empty file is no archive, as for libzip's own file sources
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                                      ZIP_SOURCE_ACCEPT_EMPTY, -1);
            default:
                zip_error_set(&view->error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // Up to `len` bytes from the current offset; fewer where the file ends
    // before the view does.
    zip_int64_t read(char* out, std::uint64_t len) {
        len = std::min(len, size() - std::min(offset_, size()));
        std::uint64_t done = 0;
        while (done < len) {
            const std::uint64_t at = offset_ + done, want = len - done;
            std::uint64_t n = 0;
            if (at < kept_) {
                n = from_file(at, out + done, std::min(want, kept_ - at));
                if (n == static_cast<std::uint64_t>(-1)) return -1;
                if (n == 0) break;
            } else if (at < kept_ + gap_) {
                n = std::min(want, kept_ + gap_ - at);
                std::memset(out + done, 0, n);
            } else {
                n = want;
                std::memcpy(out + done, end_.data() + (at - kept_ - gap_), n);
            }
            done += n;
        }
        offset_ += done;
        return static_cast<zip_int64_t>(done);
    }

    // Bytes of the file at `at`: from the buffer, refilled as needed, or
    // straight into `out` for a large read. 0 at the end of the file, -1 on
    // an error.
    std::uint64_t from_file(std::uint64_t at, char* out, std::uint64_t n) {
        if (at < buf_at_ || at >= buf_at_ + buf_len_) {
            if (stop_ && stop_->stopped()) {
                zip_error_set(&error_, ZIP_ER_READ, ECANCELED);
                return static_cast<std::uint64_t>(-1);
            }
            const bool direct = n >= buf_.size();
            ssize_t got;
            do {
                got = ::pread(fd_.get(), direct ? out : buf_.data(), direct ? n : buf_.size(), static_cast<off_t>(at));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                zip_error_set(&error_, ZIP_ER_READ, errno);
                return static_cast<std::uint64_t>(-1);
            }
            if (direct) return static_cast<std::uint64_t>(got);
            buf_at_ = at;
            buf_len_ = static_cast<std::size_t>(got);
            if (got == 0) return 0;
        }
        n = std::min(n, buf_at_ + buf_len_ - at);
        std::memcpy(out, buf_.data() + (at - buf_at_), n);
        return n;
    }

    platform::UniqueFd fd_;
    std::uint64_t kept_, gap_;
    std::string end_;
    const StopSignal* stop_;
    std::vector<char> buf_;
    std::uint64_t buf_at_ = 0;
    std::size_t buf_len_ = 0;
    std::uint64_t offset_ = 0;
    zip_error_t error_;
};

}  // namespace

Member::Member(Member&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), stop_(other.stop_) {}

Member& Member::operator=(Member&& other) noexcept {
    if (this != &other) {
        if (file_) zip_fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        stop_ = other.stop_;
    }
    return *this;
}

Member::~Member() {
    if (file_) zip_fclose(file_);
}

std::size_t Member::read(char* out, std::size_t size) {
    zip_int64_t n = zip_fread(file_, out, size);
    if (n < 0) {
        check_stop(stop_);
        throw Error(zip_error_strerror(zip_file_get_error(file_)));
    }
    return static_cast<std::size_t>(n);
}

Archive::Archive(const fs::path& path, const StopSignal* stop)
    : raw_(std::make_unique<RawZip>(open_archive(path))), stop_(stop) {
    // libzip is shown the file up to the chosen end record, a stretch of
    // zeros as long as the part of a file it looks through for end records,
    // and then that record alone (with its ZIP64 locator, the comment
    // dropped), so it finds no other. The directory and the ZIP64 end record
    // lie before the record and keep their places.
    std::uint64_t kept = raw_->size(), gap = 0;
    std::string end;
    if (const auto& found = raw_->find_end()) {
        kept = found->at - (found->zip64 ? RawZip::zip64_locator : 0);
        if (found->claims && (found->dir_at > kept || found->dir_size > kept - found->dir_at))
            throw code_error(ZIP_ER_INCONS);
        gap = RawZip::tail_max;
        if (!raw_->read(kept, static_cast<std::size_t>(found->at + RawZip::end_record - kept), end))
            throw code_error(ZIP_ER_EOF);
        put_le(end, end.size() - 2, 2, 0);
    }
    platform::UniqueFd own(::fcntl(raw_->fd(), F_DUPFD_CLOEXEC, 0));
    if (!own) throw os_error(path.string(), errno);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        ArchiveView::source(std::make_unique<ArchiveView>(std::move(own), kept, gap, std::move(end), stop), &error);
    if (source && !(archive_ = zip_open_from_source(source, ZIP_RDONLY, &error))) zip_source_free(source);
    if (!archive_) {
        Error e(zip_error_strerror(&error));
        zip_error_fini(&error);
        check_stop(stop);
        throw e;
    }
    zip_error_fini(&error);
}

Archive::Archive(Archive&& other) noexcept
    : raw_(std::move(other.raw_)), stop_(other.stop_), archive_(std::exchange(other.archive_, nullptr)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
    if (this != &other) {
        if (archive_) zip_discard(archive_);
        raw_ = std::move(other.raw_);
        stop_ = other.stop_;
        archive_ = std::exchange(other.archive_, nullptr);
    }
    return *this;
}

Archive::~Archive() {
    if (archive_) zip_discard(archive_);
}

void Archive::fail() const {
    check_stop(stop_);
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
    return Member(file, stop_);
}

void Archive::check_method(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) fail();
    // In the order open() looks at them; no password is ever given.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw code_error(ZIP_ER_NOPASSWD);
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        !zip_compression_method_supported(st.comp_method, 0))
        throw code_error(ZIP_ER_COMPNOTSUPP);
}

void Archive::check_members_apart() const {
    // The directory libzip read is the one the chosen end record names.
    const std::uint64_t count = size();
    if (count == 0) return;
    const auto& end = raw_->end();
    auto spans = end ? raw_->spans(*end) : std::nullopt;
    bool same = spans && spans->size() == count;
    for (std::uint64_t i = 0; i < count && same; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        same = zip_stat_index(archive_, i, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) &&
               st.comp_size == (*spans)[i].compressed;
    }
    if (!same) throw Error("archive has overlapping entries");
    std::sort(spans->begin(), spans->end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    std::uint64_t reached = 0;
    for (const auto& span : *spans) {
        if (span.begin < reached) throw Error("archive has overlapping entries");
        reached = span.end;
    }
}

std::uint64_t Archive::index_of(std::string_view name) const {
    zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), 0);
    if (index < 0) fail();
    return static_cast<std::uint64_t>(index);
}

// What a writer shares with its libzip sources. libzip's callbacks must not
// throw, so they find here, made before libzip is called, everything that
// takes memory or may fail: the staging file's folder and name, the random
// letters for it and the buffer of its writes.
struct WriteState {
    fs::path target;
    // The permission bits the staging file is created with (the umask
    // narrows them further): never more than the finished archive will have.
    mode_t create_mode = 0666;
    // The target's folder, where the unnamed staging file is made.
    std::string folder;
    // "<target>.XXXXXXXXXXXX": the name of the staging file (made under it,
    // or linked to it once complete), its last letters drawn from `random`,
    // six bytes a try.
    std::string staging;
    std::string random;
    // Whether the staging file of the copy under way has no name.
    bool unnamed = false;
    // What the staging file's writes gather in; its room is taken as the
    // archive is closed, just before libzip writes (taken when the writer is
    // made, it leaves the heap so that the members' buffers keep coming from
    // fresh pages: three times the page faults, a fifth more time).
    static constexpr std::size_t buffer_size = 256 * 1024;
    std::vector<char> buffer;
    // Once libzip has written the archive into the staging file, its descriptor.
    platform::UniqueFd written;
    // Each zip_close() is one copy of all members; a file source that finds
    // its file changed, or cannot read it, names it here (its own text) and
    // fails, which ends that copy.
    int copy = 0;
    const std::string* changed = nullptr;
    bool listing_changed = false;  // changed is no longer the file that was listed
    const std::string* unreadable = nullptr;
    int read_error = 0;
};

namespace {

zip_int64_t unsupported(zip_error_t* error) {
    zip_error_set(error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
}

int open_unnamed(const char* folder, mode_t mode) {
    return ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

int link_unnamed(int fd, const char* name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return -1;
    // Without /proc: by the descriptor itself, which older kernels allow
    // only to a process that may read any file.
    return ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH);
}

std::atomic<UnnamedOpen> unnamed_open{&open_unnamed};
std::atomic<UnnamedLink> unnamed_link{&link_unnamed};

// Writes the staging name of try `tries` into state.staging: its last
// letters from the random bytes of that try. False when the bytes drawn
// for this copy are used up.
bool staging_name(WriteState& state, std::size_t tries) {
    static constexpr char hex[] = "0123456789abcdef";
    constexpr std::size_t letters = 12;
    std::string& name = state.staging;
    const std::size_t from = tries * letters / 2;
    if (name.size() < letters || from + letters / 2 > state.random.size()) return false;
    for (std::size_t i = 0; i < letters / 2; ++i) {
        const auto byte = static_cast<unsigned char>(state.random[from + i]);
        name[name.size() - letters + 2 * i] = hex[byte >> 4];
        name[name.size() - letters + 2 * i + 1] = hex[byte & 0xf];
    }
    return true;
}

// The archive as libzip writes it: the staging file, which this source makes
// itself (libzip's own file source makes its temporary with 0666 less the
// umask, whatever the target's mode) when libzip begins writing, with the
// permission bits the writer chose: without a name in the target's folder,
// or, where the file system makes no unnamed file, under a name nothing holds
// (O_EXCL). A commit leaves the complete file open with the writer, which
// gives members their own names, the archive its mode and the target's name;
// a rollback removes it. There is no archive to read before: libzip starts a
// new one.
class StagingFile {
public:
    explicit StagingFile(WriteState& state) : state_(state), buffer_(state.buffer) { zip_error_init(&error_); }
    ~StagingFile() {
        discard();
        zip_error_fini(&error_);
    }

    static zip_source_t* source(WriteState& state, zip_error_t* error) {
        auto file = std::make_unique<StagingFile>(state);
        zip_source_t* source = zip_source_function_create(&StagingFile::call, file.get(), error);
        if (source) file.release();
        return source;
    }

private:
    static constexpr std::size_t buffer_size = WriteState::buffer_size;

    static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
        auto* file = static_cast<StagingFile*>(state);
        return answer(&file->error_, [&] { return command(file, data, len, cmd); });
    }

    static zip_int64_t command(StagingFile* file, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_STAT:  // no archive yet: libzip begins a new one
                zip_error_set(&file->error_, ZIP_ER_READ, ENOENT);
                return -1;
            case ZIP_SOURCE_BEGIN_WRITE:
                return file->begin();
            case ZIP_SOURCE_WRITE:
                return file->write(static_cast<const char*>(data), len);
            case ZIP_SOURCE_SEEK_WRITE: {
                if (!file->flush()) return -1;
                const zip_int64_t to = zip_source_seek_compute_offset(file->at_, file->size_, data, len, &file->error_);
                if (to < 0) return -1;
                file->at_ = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(file->at_);
            case ZIP_SOURCE_COMMIT_WRITE: {
                if (!file->flush()) return -1;
                file->state_.written = std::move(file->fd_);
                return 0;
            }
            case ZIP_SOURCE_ROLLBACK_WRITE:
                file->discard();
                return 0;
            case ZIP_SOURCE_REMOVE:  // nothing of the archive is left before a commit
                file->discard();
                return 0;
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&file->error_, data, len);
            case ZIP_SOURCE_FREE:
                delete file;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                    ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
                    ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                    ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
            default:  // reading: there is nothing to read
                return unsupported(&file->error_);
        }
    }

    // Makes the staging file in the target's folder: without a name where the
    // file system allows it, else under a name nothing holds, its last
    // letters overwritten in place, from the random bytes drawn for this
    // copy, until a name is free. Any failure of the unnamed file leaves the
    // named one to try: it fails for every reason that one fails too.
    zip_int64_t begin() {
        discard();
        fd_ = platform::UniqueFd(unnamed_open.load()(state_.folder.c_str(), state_.create_mode));
        state_.unnamed = static_cast<bool>(fd_);
        for (std::size_t tries = 0; !fd_; ++tries) {
            if (!staging_name(state_, tries)) {
                zip_error_set(&error_, ZIP_ER_TMPOPEN, EEXIST);
                return -1;
            }
            const char* name = state_.staging.c_str();
            fd_ = platform::UniqueFd(::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, state_.create_mode));
            if (!fd_ && errno != EEXIST) {
                zip_error_set(&error_, ZIP_ER_TMPOPEN, errno);
                return -1;
            }
        }
        at_ = size_ = buffer_at_ = 0;
        buffer_.clear();
        return 0;
    }

    // Writes go through a buffer that holds one stretch of the file; a seek
    // writes it out first.
    zip_int64_t write(const char* data, std::uint64_t len) {
        if (!fd_) return unsupported(&error_);
        if (buffer_.size() + len > buffer_size && !flush()) return -1;
        if (len >= buffer_size) {
            if (!write_out(at_, data, len)) return -1;
        } else {
            if (buffer_.empty()) buffer_at_ = at_;
            buffer_.insert(buffer_.end(), data, data + len);
        }
        at_ += len;
        size_ = std::max(size_, at_);
        return static_cast<zip_int64_t>(len);
    }

    bool flush() {
        if (buffer_.empty()) return true;
        const bool ok = write_out(buffer_at_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    bool write_out(std::uint64_t at, const char* data, std::uint64_t len) {
        while (len > 0) {
            const ssize_t n = ::pwrite(fd_.get(), data, len, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                zip_error_set(&error_, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
                return false;
            }
            data += n;
            len -= static_cast<std::uint64_t>(n);
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // Removes the staging file of an unfinished write; one without a name
    // goes with its descriptor.
    void discard() noexcept {
        if (!fd_) return;
        fd_.reset();
        buffer_.clear();
        if (!state_.unnamed) ::unlink(state_.staging.c_str());
    }

    WriteState& state_;
    platform::UniqueFd fd_;
    std::vector<char>& buffer_;
    std::uint64_t buffer_at_ = 0;  // where the buffer's bytes go
    std::uint64_t at_ = 0, size_ = 0;
    zip_error_t error_;
};

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A file member's data: the file as it stands when its member is started.
//
// libzip asks a source's size (STAT) as it starts a member, and opens it
// right after; the file is opened then and its size taken from the open
// file (it must be the file and the size libzip was told). Exactly that many
// bytes are read. Once they are, the file must end there and still have the
// size, times and identity it had when opened: otherwise it changed during
// the copy, and the source fails, naming the file to the writer, which begins
// the archive anew. A file that ends early has changed too. What libzip
// stores is thus only ever the whole file as it stood throughout its copy.
//
// The file's times are what show a rewrite of the same size. The kernel
// stamps a change with a clock that moves in ticks (a few milliseconds), so a
// file changed within the tick in which it is opened could change again in
// that tick without its times moving. The source waits for the tick to pass
// before reading such a file; a change after that carries a later time.
//
// Only a regular file is read: the name is opened without waiting and, for a
// listed file, without following a link; a FIFO, a device, a folder or a
// link found under it (or nothing) tells the writer that its listing is out
// of date.
class FileSource {
public:
    FileSource(ListedFile file, WriteState& state) : file_(std::move(file)), state_(state) { zip_error_init(&error_); }
    ~FileSource() { zip_error_fini(&error_); }

    static zip_source_t* source(zip_t* archive, ListedFile file, WriteState& state) {
        auto source_of = std::make_unique<FileSource>(std::move(file), state);
        zip_source_t* source = zip_source_function(archive, &FileSource::call, source_of.get());
        if (source) source_of.release();
        return source;
    }

private:
    static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
        auto* file = static_cast<FileSource*>(state);
        return answer(&file->error_, [&] { return command(file, data, len, cmd); });
    }

    static zip_int64_t command(FileSource* file, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &file->error_);
                if (!st) return -1;
                const struct stat* now = file->current();
                if (!now) return -1;
                st->size = static_cast<zip_uint64_t>(now->st_size);
                st->mtime = now->st_mtime;
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(*st);
            }
            case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
                // As libzip's file source gives them: the Unix mode, and the
                // DOS read-only bit for a file its owner cannot write.
                auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &file->error_);
                if (!attributes) return -1;
                const struct stat* now = file->current();
                if (!now) return -1;
                attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
                attributes->host_system = ZIP_OPSYS_UNIX;
                attributes->external_file_attributes =
                    (static_cast<zip_uint32_t>(now->st_mode) << 16) | ((now->st_mode & S_IWUSR) ? 0 : 1);
                return sizeof(*attributes);
            }
            case ZIP_SOURCE_OPEN:
                return file->open();
            case ZIP_SOURCE_READ:
                return file->read(static_cast<char*>(data), len);
            case ZIP_SOURCE_CLOSE:
                file->fd_.reset();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&file->error_, data, len);
            case ZIP_SOURCE_FREE:
                delete file;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
            default:
                return unsupported(&file->error_);
        }
    }

    // The file as libzip is told of it: as it was opened, in this copy; else
    // as it stands now, by its name (libzip asks as it starts the member).
    // What stands there must be a regular file.
    const struct stat* current() {
        if (opened_copy_ == state_.copy) return &opened_;
        const int flags = file_.links == platform::Links::refused ? AT_SYMLINK_NOFOLLOW : 0;
        if (::fstatat(file_.folder, file_.path.c_str(), &told_, flags) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                listing_changed();
            } else {
                unreadable(errno);
            }
            return nullptr;
        }
        if (!S_ISREG(told_.st_mode)) {
            listing_changed();
            return nullptr;
        }
        told_copy_ = state_.copy;
        return &told_;
    }

    zip_int64_t open() {
        auto opened = platform::open_regular_file(file_.folder, file_.path.c_str(), file_.links);
        if (opened.changed()) return listing_changed();
        if (!opened.fd) return unreadable(opened.error);
        fd_ = std::move(opened.fd);
        opened_ = opened.st;
        if (!settle()) return -1;
        opened_copy_ = state_.copy;
        done_ = 0;
        ended_ = false;
        // libzip has begun the member with the file and the size it was told
        // (a size past 4 GiB makes it a ZIP64 member from its first header
        // on): another file, or another size, now is copied again, from the
        // start of the archive.
        if (told_copy_ == state_.copy && (told_.st_dev != opened_.st_dev || told_.st_ino != opened_.st_ino ||
                                          told_.st_size != opened_.st_size))
            return changed();
        return 0;
    }

    // Takes the open file's state (first as the open took it), once the
    // clock's tick in which it last changed (if that is the current one) has
    // passed. A file system whose times have whole seconds only (FAT) stamps
    // every change within two seconds alike; those times are taken as a tick
    // of two seconds.
    bool settle() {
        timespec tick{};
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
        for (int waits = 0;; ++waits) {
            if (waits > 0 && ::fstat(fd_.get(), &opened_) != 0) {
                unreadable(errno);
                return false;
            }
            timespec settled = opened_.st_ctim;  // when a change can no longer carry this time
            if (opened_.st_ctim.tv_nsec == 0 && opened_.st_mtim.tv_nsec == 0) settled.tv_sec += 2;
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            if (before(settled, now)) return true;
            // A file changed again and again is taken after a few waits, and
            // one stamped well ahead of this clock (by another machine's
            // clock) at once: no wait settles those.
            if (waits == 3 || settled.tv_sec > now.tv_sec + 3) return true;
            timespec wait{settled.tv_sec - now.tv_sec, settled.tv_nsec - now.tv_nsec + tick.tv_nsec};
            while (wait.tv_nsec < 0) {
                wait.tv_nsec += 1'000'000'000;
                --wait.tv_sec;
            }
            while (wait.tv_nsec >= 1'000'000'000) {
                wait.tv_nsec -= 1'000'000'000;
                ++wait.tv_sec;
            }
            ::nanosleep(&wait, nullptr);
        }
    }

    zip_int64_t read(char* out, std::uint64_t len) {
        if (ended_) return 0;
        const auto size = static_cast<std::uint64_t>(opened_.st_size);
        if (done_ < size) {
            const zip_int64_t n = read_some(out, std::min(len, size - done_));
            if (n == 0) return changed();  // ended before its size: it shrank
            if (n > 0) done_ += static_cast<std::uint64_t>(n);
            return n;
        }
        // All of it read: the file must end here and be as it was opened.
        char more = 0;
        const zip_int64_t n = read_some(&more, 1);
        if (n < 0) return -1;
        struct stat now {};
        if (::fstat(fd_.get(), &now) != 0) return unreadable(errno);
        if (n > 0 || !same_file_state(now, opened_)) return changed();
        ended_ = true;
        return 0;
    }

    zip_int64_t read_some(char* out, std::uint64_t len) {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), out, len);
            if (n >= 0) return n;
            if (errno != EINTR) return unreadable(errno);
        }
    }

    // The file's content changed during its copy.
    zip_int64_t changed() {
        if (!state_.changed) state_.changed = &file_.shown;
        zip_error_set(&error_, ZIP_ER_CHANGED, 0);
        return -1;
    }

    // The name leads to no regular file any more.
    zip_int64_t listing_changed() {
        if (!state_.changed) {
            state_.changed = &file_.shown;
            state_.listing_changed = true;
        }
        zip_error_set(&error_, ZIP_ER_CHANGED, 0);
        return -1;
    }

    zip_int64_t unreadable(int error) {
        if (!state_.unreadable) {
            state_.unreadable = &file_.shown;
            state_.read_error = error;
        }
        zip_error_set(&error_, ZIP_ER_READ, error);
        return -1;
    }

    ListedFile file_;
    WriteState& state_;
    platform::UniqueFd fd_;
    struct stat told_ {};    // what libzip was told as it started the member
    struct stat opened_ {};  // the open file, when the member was started
    int told_copy_ = -1, opened_copy_ = -1;
    std::uint64_t done_ = 0;  // bytes read of the opened size
    bool ended_ = false;
    zip_error_t error_;
};

}  // namespace

Writer::Writer(const fs::path& path) : path_(path), state_(std::make_unique<WriteState>()) {
    // The archive gets the mode libzip would give it: an existing target's,
    // else what the umask leaves of 0666. The staging file has no more from
    // its creation on (the umask may leave it less until close()).
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) mode_ = target.st_mode & 07777;
    state_->target = path;
    state_->create_mode = mode_ ? (*mode_ & 0777) : 0666;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = StagingFile::source(*state_, &error);
    if (source && !(archive_ = zip_open_from_source(source, ZIP_CREATE, &error))) zip_source_free(source);
    if (!archive_) {
        Error e(zip_error_strerror(&error));
        zip_error_fini(&error);
        e.add_context(path.string());
        throw e;
    }
    zip_error_fini(&error);
}

Writer::~Writer() {
    if (archive_) zip_discard(archive_);
}

ListingChanged::ListingChanged(std::string file) : Error("no longer a regular file"), file_(file) {
    add_context(std::move(file));
    add_context("write archive");
}

void Writer::fail(std::string_view what) const {
    Error e(zip_error_strerror(zip_get_error(archive_)));
    e.add_context(std::string(what));
    throw e;
}

Error Writer::target_error(Error error) const {
    error.add_context(path_.string());
    error.add_context("write archive");
    return error;
}

// libzip tells members apart by their names as it reads them: a name that is
// not UTF-8 as code page 437, so that "config/\x84.txt" and "config/ä.txt"
// are one name to it and the second would be refused. A member whose name
// libzip takes for another's goes in under a stand-in of the same length,
// and close() gives it its own name back.
std::uint64_t Writer::add_named(std::string name, const std::function<std::int64_t(const char*, std::uint32_t)>& add) {
    if (names_.contains(name)) {
        Error e = code_error(ZIP_ER_EXISTS);
        e.add_context(name);
        throw e;
    }
    zip_int64_t index = add(name.c_str(), name_encoding(name));
    if (index < 0 && zip_error_code_zip(zip_get_error(archive_)) == ZIP_ER_EXISTS) {
        Error taken = code_error(ZIP_ER_EXISTS);
        taken.add_context(name);
        auto stand_in = free_stand_in(name);
        if (!stand_in) throw taken;
        index = add(stand_in->c_str(), ZIP_FL_ENC_GUESS);
        if (index >= 0) stand_ins_.emplace(std::move(*stand_in), name);
    }
    if (index < 0) fail(name);
    names_.insert(std::move(name));
    return static_cast<std::uint64_t>(index);
}

// A name of `name`'s length in letters and digits (a folder's keeping its
// final "/") that libzip holds for no member; none when all are taken.
std::optional<std::string> Writer::free_stand_in(std::string_view name) {
    static constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const bool folder = name.ends_with('/');
    const std::size_t width = name.size() - (folder ? 1 : 0);
    // Of one candidate more than there are members, one is free. A candidate
    // found taken stays taken, so a search goes on from where the last one
    // for names of this form stopped.
    const auto candidates = static_cast<std::uint64_t>(zip_get_num_entries(archive_, 0)) + 1;
    for (std::uint64_t& k = next_stand_in_[{width, folder}]; k < candidates; ++k) {
        std::string candidate(width, '0');
        std::uint64_t rest = k;
        for (std::size_t i = width; i-- > 0 && rest > 0; rest /= digits.size())
            candidate[i] = digits[rest % digits.size()];
        if (rest > 0) break;
        if (folder) candidate += '/';
        if (zip_name_locate(archive_, candidate.c_str(), 0) < 0) return candidate;
    }
    return std::nullopt;
}

std::uint64_t Writer::add_source(std::string_view name, zip_source_t* source, Method method) {
    std::uint64_t index = 0;
    try {
        index = add_named(std::string(name),
                          [&](const char* n, zip_flags_t flags) { return zip_file_add(archive_, n, source, flags); });
    } catch (...) {
        zip_source_free(source);
        throw;
    }
    if (zip_set_file_compression(archive_, index, method_of(method), method == Method::deflate ? deflate_level : 0) !=
        0)
        fail(name);
    return index;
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
    return add_source(name, source, method);
}

std::uint64_t Writer::add_file(std::string_view name, const fs::path& file, Method method) {
    return add_file(name, {AT_FDCWD, file.string(), file.string(), platform::Links::followed}, method);
}

std::uint64_t Writer::add_file(std::string_view name, ListedFile file, Method method) {
    zip_source_t* source = FileSource::source(archive_, std::move(file), *state_);
    if (!source) fail(name);
    return add_source(name, source, method);
}

std::uint64_t Writer::add_dir(std::string_view name) {
    std::string folder(name);
    if (!folder.ends_with('/')) folder += '/';
    return add_named(std::move(folder),
                     [&](const char* n, zip_flags_t flags) { return zip_dir_add(archive_, n, flags); });
}

void Writer::set_mtime(std::uint64_t index, std::time_t mtime) {
    if (zip_file_set_mtime(archive_, index, mtime, 0) != 0) fail("member " + std::to_string(index));
}

// Writes each member's own name over its stand-in: in the directory record
// and in the local header, with the UTF-8 mark libzip would have given it.
void Writer::restore_names() const {
    platform::UniqueFd fd(::fcntl(state_->written.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) throw os_error(errno);
    const RawZip raw{std::move(fd)};
    const auto end = raw.last_end();
    const auto records = end ? raw.records(*end) : std::nullopt;
    if (!records) throw Error("member names could not be written");
    struct Layout {
        std::string_view signature;
        std::size_t flags_at, name_size_at, name_at;
    };
    static constexpr Layout in_directory{"PK\x01\x02", 8, 28, 46}, in_local_header{"PK\x03\x04", 6, 26, 30};
    std::size_t restored = 0;
    for (const auto& record : *records) {
        auto it = stand_ins_.find(record.name);
        if (it == stand_ins_.end()) continue;
        const std::string& own = it->second;
        for (const auto& [at, layout] :
             {std::pair{record.at, in_directory}, std::pair{record.local_at, in_local_header}}) {
            std::string header;
            if (!raw.read(at, layout.name_at + own.size(), header) || !header.starts_with(layout.signature) ||
                le(header, layout.name_size_at, 2) != own.size() ||
                header.compare(layout.name_at, own.size(), record.name) != 0)
                throw Error("member names could not be written");
            const std::uint64_t flags = le(header, layout.flags_at, 2);
            put_le(header, layout.flags_at, 2, marked_utf8(own) ? flags | utf8_flag : flags & ~utf8_flag);
            header.replace(layout.name_at, own.size(), own);
            write_at(raw.fd(), at, header);
        }
        ++restored;
    }
    if (restored != stand_ins_.size()) throw Error("member names could not be written");
}

void Writer::close() {
    // Each zip_close() copies every member; one that fails because a file
    // changed while it was copied leaves the archive as it was (libzip rolls
    // its writing back, which removes the staging file) and is tried again.
    constexpr int copies = 4;
    constexpr std::size_t staging_names = 100;
    for (int copy = 1;; ++copy) {
        // What can throw is done here, before libzip calls back: the staging
        // file's folder and name, the random letters it is given and its buffer.
        with_context("write archive", [&] {
            state_->random = crypto::random_bytes(staging_names * 6);
            state_->staging = state_->target.string() + ".XXXXXXXXXXXX";
            state_->folder = state_->target.has_parent_path() ? state_->target.parent_path().string() : ".";
            state_->buffer.reserve(WriteState::buffer_size);
        });
        state_->copy = copy;
        state_->changed = state_->unreadable = nullptr;
        state_->listing_changed = false;
        if (zip_close(archive_) == 0) break;
        if (state_->unreadable) {
            Error e = os_error(state_->read_error);
            e.add_context("read " + *state_->unreadable);
            e.add_context("write archive");
            throw e;
        }
        if (!state_->changed) throw target_error(Error(zip_error_strerror(zip_get_error(archive_))));
        if (state_->listing_changed) throw ListingChanged(*state_->changed);
        if (copy == copies) {
            Error e("kept changing while it was copied");
            e.add_context(*state_->changed);
            e.add_context("write archive");
            throw e;
        }
    }
    archive_ = nullptr;
    // libzip writes no archive without members and removes what was there.
    if (names_.empty()) {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw os_error(path_.string(), errno);
        return;
    }
    bool named = !state_->unnamed;
    try {
        if (!stand_ins_.empty()) restore_names();
        if (mode_ && ::fchmod(state_->written.get(), *mode_) != 0) throw os_error(errno);
        if (!named) {
            name_staging();
            named = true;
        }
        if (::rename(state_->staging.c_str(), path_.c_str()) != 0) throw os_error(errno);
    } catch (const std::exception& e) {
        if (named) ::unlink(state_->staging.c_str());
        state_->written.reset();
        if (const auto* error = dynamic_cast<const Error*>(&e)) throw target_error(*error);
        throw target_error(Error(e.what()));
    }
    state_->written.reset();
}

// Gives the complete unnamed staging file a free staging name: a link to it,
// or, where none can be made, a copy of it, which then is the staging file.
void Writer::name_staging() {
    const int written = state_->written.get();
    bool link = true;
    platform::UniqueFd copy;
    for (std::size_t tries = 0; !copy; ++tries) {
        if (!staging_name(*state_, tries)) throw os_error(EEXIST);
        const char* name = state_->staging.c_str();
        if (link) {
            if (unnamed_link.load()(written, name) == 0) return;
            if (errno == EEXIST) continue;
            link = false;
        }
        copy = platform::UniqueFd(::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, state_->create_mode));
        if (!copy && errno != EEXIST) throw os_error(errno);
    }
    try {
        if (::lseek(written, 0, SEEK_SET) != 0) throw os_error(errno);
        store::copy_bytes(written, copy.get());
        if (mode_ && ::fchmod(copy.get(), *mode_) != 0) throw os_error(errno);
    } catch (...) {
        ::unlink(state_->staging.c_str());
        throw;
    }
    state_->written = std::move(copy);
}

UnnamedOpen replace_unnamed_open(UnnamedOpen call) noexcept {
    return unnamed_open.exchange(call ? call : &open_unnamed);
}

UnnamedLink replace_unnamed_link(UnnamedLink call) noexcept {
    return unnamed_link.exchange(call ? call : &link_unnamed);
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
