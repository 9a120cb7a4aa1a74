#pragma once
// An instance written into one file: the backup zip (the record and the game
// folder, without logs, crash reports and the game's cache) or a Modrinth
// pack (".mrpack") that links every enabled mod the catalogue knows by its
// SHA-1 and carries the rest, the configuration and the packs as overrides.
//
// The same instance always gives the same bytes: folders are walked in byte
// order of their names, the pack's file list is sorted by path and every
// member carries the same fixed time. The archive is written to a unique
// sibling of the target, which has no permission the finished archive will
// not have, and renamed onto it only when it is complete; a failure leaves
// the target as it was and no temporary file behind.
//
// The instance's files are read while the archive is written, each with the
// size it has when its member is started (nothing locks them: the user may
// go on playing). A file that changes while it is copied is copied again, and
// one that goes, or gives its name to something else, between the listing
// and its copy makes the export list its folders again; one that keeps
// changing ends the export with an error that names it. A member is never a
// file cut to an older size or mixed from two versions, and never anything
// but a regular file of the instance as its listing named it. Every error
// names the file or folder by its path in the instance.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/modrinth.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/process.hpp"
#include "core/store/instance.hpp"
#include "core/store/json.hpp"

namespace qm::modpack {

namespace fs = std::filesystem;

enum class ExportFormat { zip, mrpack };

// Exactly "zip" or "mrpack"; anything else is nullopt.
std::optional<ExportFormat> parse_export_format(std::string_view text) noexcept;
// "zip" or "mrpack", without the dot.
std::string_view export_extension(ExportFormat format) noexcept;
// The save dialog's filter name: "Sicherung (zip)" or "Modrinth-Modpack".
std::string_view export_filter_name(ExportFormat format) noexcept;

// The default base name of an exported file: letters and numbers of any
// script and "-" stay, every other character becomes "_".
std::string export_file_name(std::string_view instance_name);

// A folder whose listing gives file members, held open: what its listing
// named is read below this very folder, never through a link, whatever
// becomes of the path that led to it.
struct ListedFolder {
    platform::UniqueFd fd;
    std::string shown;  // its path in the instance, which errors name ("minecraft/config")
};

// A file on disk and the member name it gets ("/" between parts). A member
// that a listing gave holds the listing's folder and its path below it; one
// without a folder is the file `source` names, links and all.
struct FileMember {
    fs::path source;
    std::string name;
    std::shared_ptr<const ListedFolder> folder;
    std::string below;  // the path below `folder`
    // A file named rather than listed: a link in its own place is followed.
    bool links_followed = false;
    bool operator==(const FileMember&) const = default;
};

// A member written from memory.
struct MemoryMember {
    std::string name;
    std::string bytes;
};

// Appends every regular file below `folder` as "<prefix>/<relative path>",
// depth first, each folder's entries in byte order of their names. `skip`
// names are left out at the top level only; links and special files are
// skipped, and no link is followed on the way down. A folder that is not
// there adds nothing; one that cannot be read fails with its path in the
// instance ("read folder <shown>/<relative path>: ..."), `shown` being
// `folder`'s own.
void collect_dir_entries(const fs::path& folder, std::string_view shown, std::string_view prefix,
                         std::span<const std::string_view> skip, std::vector<FileMember>& out);

// The pack index entry that links the local mod `member_path` ("mods/<file>")
// with the SHA-1 `sha1` to the version's file of that SHA-1 (compared without
// ASCII case); none when the version has no such file, its address is not on
// an allowed download host or it has no SHA-512.
std::optional<json::Value> pack_index_file_entry(std::string_view member_path, std::string_view sha1,
                                                 const catalog::modrinth::Version& version,
                                                 const net::Endpoints& endpoints);

// The bytes of "modrinth.index.json" for the instance and the entries (sorted
// by path here). A modded instance without loader version fails with "the
// loader version of this modpack is unknown".
std::string build_pack_index(const store::Instance& instance, std::vector<json::Value> files);

// Writes the members (memory ones first, each list in its order) into the
// archive at `target`: already compressed kinds stored, the rest deflated. A
// file that is no longer the regular file it was listed as fails with
// zip::ListingChanged; one that cannot be read with its path in the instance.
void write_zip_archive(const fs::path& target, const std::vector<MemoryMember>& memory,
                       const std::vector<FileMember>& files);

// write_zip_archive with the files that `list` gives. A file found changed
// since its listing (gone, or something else than a regular file in its
// place) is the instance changing during the export, as a file changed
// during its copy is: its folders are listed again and the archive written
// anew, a few times at most, after which the export fails with the file's
// name ("write archive: <file>: kept changing while it was copied").
void write_listed_archive(const fs::path& target, const std::vector<MemoryMember>& memory,
                          const std::function<std::vector<FileMember>()>& list);

// The backup: "instance.json" as stored, then "minecraft/..." of the game folder.
void export_zip(const fs::path& data, std::string_view id, const fs::path& target);

// The pack. When the catalogue cannot be asked, every mod goes into the
// overrides; that is no error. An instance that leaves its loader version
// open names the one its launch takes (asked of the loader's service as a
// launch asks it); where that cannot be had, the export fails with "the
// loader version of this modpack is unknown" and the reason.
void export_mrpack(const net::HttpClient& http, const net::Endpoints& endpoints, const fs::path& data,
                   std::string_view id, const fs::path& target);

}  // namespace qm::modpack
