#pragma once
// The instance commands behind the front end's instance list, library and
// instance views: list, create, delete, duplicate, rename, memory and icon.
// Each takes the data root and its arguments, returns the result and throws
// qm::Error with the text the front end shows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "core/store/instance.hpp"

namespace qm::store {

namespace fs = std::filesystem;

inline constexpr std::uint32_t min_instance_memory_mb = 512;
inline constexpr std::uint32_t max_instance_memory_mb = 262144;
inline constexpr std::uint64_t max_icon_bytes = 3145728;

// Whether a game of the instance with this id is starting or running.
using IsInstanceRunning = std::function<bool(std::string_view id)>;

std::vector<Instance> list_instances(const fs::path& root);

// `loader` must be one of the five lower-case names, else "unknown loader"
// (checked before the name and the version).
Instance create_instance(const fs::path& root, std::string_view name, std::string_view mc_version,
                         std::string_view loader);

// Refused with "cannot delete a running instance" while `is_running` says so.
void delete_instance(const fs::path& root, std::string_view id, const IsInstanceRunning& is_running);

// A new instance named after the source plus " (Kopie)", with the source's
// files (not its record, its running-game record, its lock files nor any
// state file's temporary) and settings; fresh creation time, no play time,
// never played. The files are copied into a folder the instance listing
// passes over, which becomes the instance, under a fresh id, only once the
// copy is whole; a failed copy leaves nothing, and the folder of a copy cut
// short (its launcher killed) is removed by a later duplicate. That folder
// is known by the mark the duplicate put into it, never by its name: no
// other folder in instances/ is ever touched. An error names the file or
// folder by its path in the instance and what was done ("copy
// minecraft/options.txt: No space left on device (os error 28)", "read folder
// minecraft/config: Permission denied (os error 13)"); a source removed
// meanwhile fails as a missing instance does ("instance not found: ...").
Instance duplicate_instance(const fs::path& root, std::string_view id);

void rename_instance(const fs::path& root, std::string_view id, std::string_view name);

// nullopt clears the value (the settings' default applies).
void set_instance_memory(const fs::path& root, std::string_view id, std::optional<std::uint32_t> mb);

// Copies a PNG, JPEG or WebP file of at most 3 MiB into the instance folder
// as "icon-<seconds>.<kind>" and names it in the record; the previous icon
// file goes.
void set_instance_icon(const fs::path& root, std::string_view id, const fs::path& path);
// The same with the picture's bytes in hand (the caller bounds their size).
void set_instance_icon_bytes(const fs::path& root, std::string_view id, std::string_view bytes);
void clear_instance_icon(const fs::path& root, std::string_view id);

// Copies the folders and regular files of `from` into `to` (created first),
// replacing files already there. Links, pipes and other special files are
// skipped, never followed, and so are the atomic writer's temporaries at any
// depth; `skip` names entries of the top level only (it is asked at every
// listing). What a listing named is opened below the very folder listed,
// with no link followed and no wait on a FIFO; something else in its place
// counts as changed. Each folder is listed again after its copy until a
// listing shows just what was copied: an entry renamed or removed meanwhile
// is then copied under its new name or no more, so every file is there under
// the name it had at one moment of the copy. A folder still changing after 16
// more listings fails with "the folder kept changing during the copy:
// <folder>". The first failure ends the copy; what was copied stays. Errors
// name what was copied or read by its path in `from` (`from` itself by its
// own path): "copy <file>: ...", "read folder <folder>: ...".
void copy_dir_filtered(const fs::path& from, const fs::path& to, const std::function<bool(std::string_view)>& skip);

}  // namespace qm::store
