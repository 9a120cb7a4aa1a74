#pragma once
// ZIP archives on libzip: reading an archive's directory and its members as
// streams, and writing an archive of stored or deflated members. The errors
// are libzip's own texts ("No such file", "Not a zip archive", "No password
// provided", "Compression method not supported", ...).
//
// Sizes an archive declares are claims of its author: a reader of outside
// archives counts what really comes out of a member.
//
// Member names are written as the bytes they are: a name that is UTF-8 is
// marked as such, any other is stored as it stands, without that mark.
// Two names with different bytes are two members, however alike they read.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "core/platform/listed_file.hpp"
#include "core/stop_signal.hpp"

struct zip;
struct zip_file;
struct zip_source;

namespace qm::zip {

namespace fs = std::filesystem;

class RawZip;
struct WriteState;

// One member's decompressed data, read front to back.
class Member {
public:
    Member(Member&&) noexcept;
    Member& operator=(Member&&) noexcept;
    ~Member();

    // Up to `size` bytes into `out`; 0 at the end of the data. Read and
    // decompression errors (a bad checksum among them) throw.
    std::size_t read(char* out, std::size_t size);

private:
    friend class Archive;
    Member(struct zip_file* file, const StopSignal* stop) : file_(file), stop_(stop) {}
    struct zip_file* file_;
    const StopSignal* stop_;
};

// An archive opened for reading only; the file is never changed.
//
// Before libzip reads it, the end of the file is looked at once and one end
// record is chosen: the one whose comment reaches the end of the file, else
// (data after the archive) the last one that names a directory. libzip takes
// every end record near the end of a file for a possible end and reads the
// directory each one claims, so it is shown the file up to the chosen
// record and then that record alone (its comment dropped): it never sees
// what lies between the two. An archive whose comment holds further end
// records is refused before libzip reads it ("archive has end records in its
// comment"; no writer makes one). What is left is one directory, read in a
// time that grows with the records really there, never with what a record
// claims.
//
// A notified `stop` ends the open, and any later read of the file, with
// "cancelled": the open reads a large directory in many small steps, and
// each step that goes to the file looks at it first.
class Archive {
public:
    explicit Archive(const fs::path& path, const StopSignal* stop = nullptr);
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    std::uint64_t size() const;  // number of members
    // The stored name, read as UTF-8 when it is valid UTF-8 and as code page
    // 437 otherwise (libzip turns a NUL byte in a stored name into a space).
    std::string name(std::uint64_t index) const;
    // The stored name's bytes as they stand, without any decoding.
    std::string raw_name(std::uint64_t index) const;
    // The uncompressed size the directory declares.
    std::uint64_t declared_size(std::uint64_t index) const;
    // The CRC-32 of the uncompressed data the directory declares, if any.
    std::optional<std::uint32_t> declared_crc(std::uint64_t index) const;
    // The Unix file type bits (S_IFMT) recorded for the member, or 0.
    mode_t unix_type(std::uint64_t index) const;

    // Opens a member for reading; an encrypted member or an unknown
    // compression method fails here.
    Member open(std::uint64_t index) const;
    // Fails as open() does for an encrypted member or an unknown compression
    // method, without opening the member.
    void check_method(std::uint64_t index) const;
    // Fails with "archive has overlapping entries" unless every member's
    // local header and data lie apart from every other member's, so that no
    // stored byte is unpacked twice. Reads the directory once more for the
    // members' places, which the directory reader does not tell.
    void check_members_apart() const;
    // The index of the member whose stored name is exactly `name`; an absent
    // one fails with libzip's "No such file".
    std::uint64_t index_of(std::string_view name) const;

private:
    [[noreturn]] void fail() const;
    std::unique_ptr<RawZip> raw_;
    const StopSignal* stop_ = nullptr;
    struct zip* archive_ = nullptr;
};

// The CRC-32 (as archives record it) of what is left to read from `fd`, read
// to its end; none when a read fails.
std::optional<std::uint32_t> crc32_of(int fd);

enum class Method { store, deflate };

// A file that a folder's listing named: `path` below the open folder
// `folder`, which the caller keeps open until the archive is closed. No link
// on the way from that folder is followed, unless `links` says so for a file
// that was named rather than listed; `shown` names the file in errors.
struct ListedFile {
    int folder = -1;
    std::string path;
    std::string shown;
    platform::Links links = platform::Links::refused;
};

// What close() throws when a file is no longer the regular file it was when
// it was listed: gone, or a link, a FIFO, a device or a folder in its place
// ("write archive: <file>: no longer a regular file"). Nothing of what stands
// there now was read; the archive can be made again from a new listing.
class ListingChanged : public Error {
public:
    explicit ListingChanged(std::string file);
    // The file as it was shown.
    const std::string& file() const noexcept { return file_; }

private:
    std::string file_;
};

// Writes a new archive at `path` when closed. Until then nothing is written;
// closing writes the archive into one temporary file beside `path`, the
// staging file, and renames that onto `path`. The staging file is made by the
// writer itself, from its creation with no permission the finished archive
// will not have (an existing target's mode, else what the umask leaves of
// 0666), and is the only file made beside `path`. It has no name while it is
// written (O_TMPFILE), so that the kernel frees it should the process die
// before it is whole; once complete it is linked as "<path>.XXXXXXXXXXXX"
// and renamed onto `path` (where no link to it can be made, a copy of it
// takes that name). Where the file system makes no unnamed file it is made
// under that name from the start, and a process that dies while writing it
// leaves it behind. A failed close, or a writer dropped unclosed, leaves no
// temporary and `path` as it was. An error of the archive's own file names
// it: "write archive: <path>: <reason>". Members are added in order, deflated
// at zlib's default level; `handle()` reaches libzip for per-member settings
// not wrapped here. A name given twice (the same bytes) fails with "File
// already exists".
//
// A file member is read while the archive is written, with the size the file
// has when its member is started. It is opened without waiting (a FIFO in its
// place holds nothing up) and read only while it is a regular file; anything
// else found under its name fails close() with ListingChanged. A file whose
// size or times differ after its member was copied, or that ends before that
// size or goes on after it, has changed during the copy: the archive is begun
// anew, each file read again, a few times at most, after which close() fails
// with an error that names the file ("write archive: <file>: kept changing
// while it was copied"). So a member holds its file whole as it was at one
// moment, never cut to an older size nor mixed from two versions. A file that
// cannot be read fails with its name ("write archive: read <file>: ...").
class Writer {
public:
    explicit Writer(const fs::path& path);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Discards the archive unless it was closed.
    ~Writer();

    // Returns the new member's index.
    std::uint64_t add_bytes(std::string_view name, std::string_view bytes, Method method = Method::deflate);
    // The file is read when the archive is closed (see above). A file named
    // by its path alone is opened as any open takes the path, links and all.
    std::uint64_t add_file(std::string_view name, const fs::path& file, Method method = Method::deflate);
    std::uint64_t add_file(std::string_view name, ListedFile file, Method method = Method::deflate);
    std::uint64_t add_dir(std::string_view name);
    void set_mtime(std::uint64_t index, std::time_t mtime);

    // Writes the archive; the first error throws.
    void close();

    struct zip* handle() {
        return archive_;
    }

private:
    std::uint64_t add_named(std::string name, const std::function<std::int64_t(const char*, std::uint32_t)>& add);
    // Takes `source` over, also when adding fails.
    std::uint64_t add_source(std::string_view name, struct zip_source* source, Method method);
    std::optional<std::string> free_stand_in(std::string_view name);
    void restore_names() const;
    [[noreturn]] void fail(std::string_view what) const;
    // `error` as an error of the archive's own file.
    Error target_error(Error error) const;
    void name_staging();
    fs::path path_;
    std::optional<mode_t> mode_;  // the replaced target's
    // What the writer shares with its libzip sources: the staging file, the
    // copy under way and the file found changed in it.
    std::unique_ptr<WriteState> state_;
    struct zip* archive_ = nullptr;
    std::unordered_set<std::string> names_;
    // Name libzip holds -> the member's own name (see add_named).
    std::unordered_map<std::string, std::string> stand_ins_;
    // The next stand-in to try, by the width of the name and whether it is a folder's.
    std::map<std::pair<std::size_t, bool>, std::uint64_t> next_stand_in_;
};

// The two calls behind the unnamed staging file, each the same for every
// thread and each answering the one it replaces. For tests only: an open
// that fails stands for a file system that makes no unnamed file, a link that
// fails with anything but EEXIST for a system where none can be given a name.
//
// Opens an unnamed regular file in `folder` for reading and writing with the
// permission bits `mode`; a descriptor, or -1 with errno set.
using UnnamedOpen = int (*)(const char* folder, mode_t mode);
UnnamedOpen replace_unnamed_open(UnnamedOpen call) noexcept;
// Gives the unnamed file open as `fd` the path `name`; 0, or -1 with errno set.
using UnnamedLink = int (*)(int fd, const char* name);
UnnamedLink replace_unnamed_link(UnnamedLink call) noexcept;

}  // namespace qm::zip
