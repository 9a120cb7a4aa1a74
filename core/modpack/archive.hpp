#pragma once
// Pack archives: one named member read into memory (a pack's index or
// manifest), one folder of the archive unpacked below a target folder (a
// pack's overrides), and which of the two pack kinds a file is. Each takes
// an archive opened for reading, so that an install opens its pack once; the
// forms that take a path open the archive themselves and close it again.
//
// Unpacking treats the archive as hostile: every name is joined with
// safe_join, every folder and file below the target is opened without
// following a link, and the bytes that really come out of a member are
// counted (data beyond the size a member declares is an error), so neither
// the names nor the sizes of an archive can write outside the target or more
// than the limits allow.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop_signal.hpp"
#include "core/zip.hpp"

namespace qm::modpack {

namespace fs = std::filesystem;

struct ArchiveLimits {
    std::uint64_t max_members = 50'000;               // in an archive to unpack
    std::uint64_t max_unpacked = 4'294'967'296;       // bytes written by one unpack
    std::uint64_t max_entry_read = 16 * 1024 * 1024;  // one member read into memory
};

// The member whose stored name is exactly `name` (case-sensitive, top level).
// Fails with "<name> missing in archive: <reason>", "<name> too large" when
// it declares more than the limit, or the reader's error; a member whose data
// goes on beyond its declared size fails with "<name>: data beyond the
// declared size".
std::string read_archive_entry(const zip::Archive& archive, std::string_view name, const ArchiveLimits& limits = {});
std::string read_archive_entry(const fs::path& archive, std::string_view name, const ArchiveLimits& limits = {});

// A member that was not written because its file had been written already:
// two members of one unpack that land on one file (the same name twice, names
// that differ only in "\" and "/" or a "./", a name that is not UTF-8 read
// as code page 437 beside the same name in UTF-8, names a file system takes
// for one), or a file where a member's folder lies, or the other way round.
// The first member keeps its place. Both are named as the archive names
// them, read as UTF-8 or code page 437, shown with shown_text.
struct SkippedMember {
    std::string name;  // the member left out
    std::string kept;  // the member whose file (or folder) is there
    bool operator==(const SkippedMember&) const = default;
};

// Writes every file stored under "<folder>/" into `target`, the rest of its
// name as the path, and answers the members it left out (see SkippedMember),
// in directory order. Before anything is written an archive of more than
// max_members fails with "archive has too many entries", and one whose
// members share stored bytes (a local header or data lying within another
// member's) with "archive has overlapping entries". Then member by
// member in directory order: a member that cannot be opened (encrypted, an
// unknown method) fails the call wherever it lies; a name that is not safe
// fails with safe_join's error; the declared sizes of the members that get
// this far may sum to max_unpacked ("archive too large when unpacked" on the
// member that goes beyond); a file that was there before this call is
// replaced, one this call wrote is kept (the member is left out), a link or a
// folder in the way is an error. Errors of a file being written name it by
// its path below `target`; a member whose data cannot be read is named. A
// notified `stop` ends the call with "cancelled" before the archive is opened
// and between two reads. What was written before a failure stays.
std::vector<SkippedMember> extract_archive_folder(const zip::Archive& archive, std::string_view folder,
                                                  const fs::path& target, const StopSignal* stop = nullptr,
                                                  const ArchiveLimits& limits = {});
std::vector<SkippedMember> extract_archive_folder(const fs::path& archive, std::string_view folder,
                                                  const fs::path& target, const StopSignal* stop = nullptr,
                                                  const ArchiveLimits& limits = {});

enum class PackKind { mrpack, curseforge };

// "modrinth.index.json" at the top level makes a Modrinth pack, else
// "manifest.json" a CurseForge one; neither fails with "not a Modrinth or
// CurseForge modpack".
PackKind detect_pack_kind(const zip::Archive& archive);
std::string_view pack_kind_name(PackKind kind);

}  // namespace qm::modpack
