#pragma once
// Reading whole files and writing state files atomically: a unique temporary
// sibling, fsync, rename over the target. A failed write leaves the target as
// it was and removes its own temporary file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/store/json.hpp"

namespace qm::store {

namespace fs = std::filesystem;

// A folder held open, so that files created, checked and renamed in it stay
// in that very folder whatever happens to the path that named it. Its device
// and inode number tell the folder apart from every other, however it is reached.
class OpenFolder {
public:
    // Fails with the operating system's message.
    explicit OpenFolder(const fs::path& path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const noexcept { return fd_; }
    dev_t device() const noexcept { return device_; }
    ino_t inode() const noexcept { return inode_; }

private:
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The file that becomes a target's next content: "<name>.XXXXXX<suffix>" beside
// the target, created new under a name of its own and locked (flock) for as
// long as it lives, so no other writer, in this process or another, ever
// writes into it or takes it away. Creating one first removes the target's
// temporaries of that pattern that nobody holds any more (left by a killed
// launcher). Dropped without commit(), it removes itself. Where no lock can be
// had (platform::lock_unsupported), it is written unlocked, and no temporary
// is taken for stale.
class TempSibling {
public:
    // `name` is the target's file name in `folder`; fails with the operating
    // system's message.
    TempSibling(const OpenFolder& folder, std::string_view name, std::string_view suffix, mode_t mode);
    ~TempSibling();
    TempSibling(const TempSibling&) = delete;
    TempSibling& operator=(const TempSibling&) = delete;

    // For writing; -1 after close().
    int fd() const noexcept { return fd_; }
    const std::string& name() const noexcept { return name_; }
    // Closes the file for writing and reports a failure to do so; the lock stays.
    void close();
    // Renames exactly this file onto the target (after checking that its name
    // still leads to it). Afterwards nothing is left to remove.
    void commit();
    // Gives exactly this file the target's name only when that name is free
    // (a hard link never replaces a name); false when it is taken. The
    // temporary goes either way.
    bool commit_once();

private:
    const OpenFolder& folder_;
    std::string target_;
    std::string name_;
    int fd_ = -1;
    int lock_fd_ = -1;  // holds the lock until the end, also after close()
    bool committed_ = false;
};

// Whether `name` is that of a TempSibling of some file ("<name>.XXXXXX<suffix>"),
// as the atomic writer's ".tmp" files are: work of a writer, never a file of
// its own.
bool is_temporary_name(std::string_view name, std::string_view suffix);
// A new name of that form for `name`, its unique part drawn at random.
std::string temporary_name(std::string_view name, std::string_view suffix);

struct WriteOptions {
    bool create_parent = false;  // create the folder holding the target first
    mode_t mode = 0644;          // permission bits of the new file
};

enum class JsonStyle { pretty, compact };

// Writes all of `bytes` to an open descriptor; errors carry the operating
// system's message.
void write_all(int fd, std::string_view bytes);

// Copies what is left to read of `from` into `to` at their offsets, until the
// end of `from` (a file that grows meanwhile is copied as far as it has
// grown); in the kernel where it can, else read and written here. Errors carry
// the operating system's message with its own errno, so a full disk says "No
// space left on device" (GCC 12's std::filesystem::copy_file says
// "Input/output error" for a copy cut short).
void copy_bytes(int from, int to);

// Also removes the target's temporaries left by writers that are gone. Every
// error names the target ("write <target>: ...").
void write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options = {});
void write_json_atomic(const fs::path& target, const json::Value& value, JsonStyle style,
                       const WriteOptions& options = {});

// Writes `bytes` to `target` only when no file of that name exists; the
// content is complete on disk before the name appears. False when the name
// was taken already (it is left as it is).
bool write_file_once(const fs::path& target, std::string_view bytes, const WriteOptions& options = {});

// Keeps the file at `path` (a link followed) as it stands beside it, as
// "<name>.unreadable" with `mode` (an earlier such copy is replaced), before
// a write replaces a state file that did not read: a hand edit or a write cut
// short stays at hand. Fails, naming the file, where it cannot be opened or
// copied; the caller then leaves it as it is.
void keep_unreadable_copy(const fs::path& path, mode_t mode);

// The whole file; errors carry the operating system's message. With a limit,
// a longer file fails with "file too large".
std::string read_file(const fs::path& path, std::optional<std::uint64_t> max_bytes = std::nullopt);
// As read_file, but a missing file gives nullopt.
std::optional<std::string> read_file_if_exists(const fs::path& path,
                                               std::optional<std::uint64_t> max_bytes = std::nullopt);

// A short text that stays the same while a file is left alone and changes
// when it is written again or replaced: from its inode number, its size and
// its modification time to the nanosecond. The pictures the pages show carry
// it in their addresses, so that the web view's cache never answers the old
// bytes of a picture replaced under the same name.
std::string file_version(const struct stat& st);
// The same for the file at `path` itself (a link is not followed); nullopt
// when it cannot be looked at.
std::optional<std::string> file_version(const fs::path& path);

}  // namespace qm::store
