#pragma once
// An instance's mods: the jar files in the "mods" folder of its game folder,
// switched off by the suffix ".disabled", listed with their mod index entry
// and group.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"

namespace qm::content {

namespace fs = std::filesystem;

struct ModListEntry {
    std::string file;  // the name on disk, with ".disabled" when disabled
    bool enabled = true;
    std::uint64_t size = 0;  // 0 when it cannot be read
    std::optional<std::string> title;
    std::optional<std::string> project_id;
    std::optional<std::string> icon;
    bool manual = false;
    std::optional<std::string> group;

    json::Value to_json() const;
};

// The game folder's "mods"; the id is not checked here.
fs::path mods_dir(const fs::path& root, std::string_view id);

// A plain file name ending in ".jar" (any ASCII case), with or without ".disabled".
bool is_mod_file_name(std::string_view file_name) noexcept;

// Every mod file (no folders, no links), sorted by the lower-cased content key,
// stable. A missing mods folder lists as empty; "bad instance id"; an error
// while reading the folder's entries fails the listing.
std::vector<ModListEntry> scan_mods(const fs::path& root, std::string_view id);

// The path of an existing regular mod file inside the instance:
// "bad mod reference" for a bad id or name, "mod file not found" otherwise.
fs::path resolve_mod_file(const fs::path& root, std::string_view id, std::string_view file);

// Renames to the enabled or disabled name; never replaces another file.
void set_mod_enabled(const fs::path& root, std::string_view id, std::string_view file, bool enabled);

// Deletes the file, then its index entry and group.
void delete_mod(const fs::path& root, std::string_view id, std::string_view file);

json::Value to_json(const std::vector<ModListEntry>& mods);

}  // namespace qm::content
