#pragma once
// Opening a regular file without following a link or waiting on what stands
// in its place.
//
// What a folder's listing named is opened as what the listing showed it to
// be. Between the listing and the open another program may put something
// else under the name: a symbolic link (to a file outside the folder, or to a
// device that never ends), a FIFO (whose open waits for a writer), a folder.
// These opens follow no link below the folder they start from, never wait,
// and take a regular file only (or, for a folder, a folder only); whatever
// else stands there now is a change, which the caller tells apart from an
// error: its listing is out of date.
//
// The opens allocate nothing and throw nothing: the archive writer opens
// files inside libzip's callbacks.
//
// Whole files are read into memory the same way, for the layers above and for
// the OS layer itself (the seal key): opened without blocking, so a FIFO
// standing at the path cannot hang the reader; anything but a regular file is
// refused.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process.hpp"

namespace qm::platform {

struct OpenedEntry {
    UniqueFd fd;        // the file (reads block as usual) or the folder; empty when not opened
    struct stat st {};  // its state when opened
    // Without `fd`: 0 when the name no longer leads to what the listing
    // showed (gone, or a link, a FIFO, a device, a socket or a folder in a
    // file's place): a change, no error. Otherwise the errno of the failure.
    int error = 0;
    bool changed() const noexcept { return !fd && error == 0; }
};

// How the links on the way to a named file are taken.
enum class Links {
    refused,  // none is followed below the folder the name starts from, the last part included
    followed  // the path as any open takes it, links and all
};

// `path` (relative, without "..") below the open folder `folder`, opened
// with `flags` and no link followed on the way, the last part included: the
// descriptor, or -1 with errno set (ELOOP where a link stands, or ENOTDIR
// for one in a folder's place, EXDEV for a path that would leave the folder).
int open_beneath(int folder, const char* path, int flags) noexcept;

// The regular file `path` below the open folder `folder` (AT_FDCWD: the
// working folder); with Links::refused, `path` is relative and holds no "..".
OpenedEntry open_regular_file(int folder, const char* path, Links links) noexcept;

// The folder `name` (one part) in the open folder `folder`, the name itself
// not followed when it is a link.
OpenedEntry open_folder_in(int folder, const char* name) noexcept;

// An entry of a folder's listing and its kind (DT_DIR, DT_REG, DT_LNK, ...)
// as the listing tells it, or where the file system tells none, as the entry
// itself is (a link not followed).
struct ListedEntry {
    std::string name;
    unsigned char type;
};

// The entries of the open folder `folder` from its start, without "." and
// ".."; one gone before its kind could be told is left out. Errors carry the
// operating system's message.
std::vector<ListedEntry> list_folder(int folder);

namespace fs = std::filesystem;

// The whole file, or nullopt when it does not exist. Errors carry the
// operating system's message; a folder fails as one ("Is a directory"),
// another kind of file with "not a regular file", and with a limit a longer
// file fails with "file too large".
std::optional<std::string> read_regular_file(const fs::path& path,
                                             std::optional<std::uint64_t> max_bytes = std::nullopt);

// The same for `relative` below the folder `base`, without following a
// symbolic link on the way: a link as any component of `relative` (the last
// one included) fails with the system's error, as open_beneath gives it
// ("Too many levels of symbolic links").
// `base` itself is taken as it is. `relative` must not hold "..".
std::optional<std::string> read_regular_file_beneath(const fs::path& base, const fs::path& relative,
                                                     std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace qm::platform
