#pragma once
// Everything an instance holds besides the game: mods, resource packs, shader
// packs and the data packs of each world, listed together, and enabled,
// disabled or removed one item at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/index.hpp"
#include "core/store/json.hpp"

namespace qm::content {

namespace fs = std::filesystem;

// The pack kinds: "resourcepack", "shader", "datapack"; anything else
// (also "mod") is "unknown content type".
enum class PackKind { resourcepack, shader, datapack };
PackKind parse_content_kind(std::string_view text);
std::string_view kind_name(PackKind kind) noexcept;

struct ContentEntry {
    std::string kind;  // "mod", "resourcepack", "shader" or "datapack"
    std::string file;
    std::optional<std::string> world;  // the world folder of a data pack
    bool enabled = true;
    std::uint64_t size = 0;
    std::optional<std::string> title;
    std::optional<std::string> project_id;
    std::optional<std::string> icon;
    bool manual = false;
    std::optional<std::string> group;
    bool missing = false;  // still to be fetched by hand
    std::optional<std::uint32_t> cf_id;

    json::Value to_json() const;
};

// A plain file name ending in ".zip" (any ASCII case), with or without ".disabled".
bool is_pack_file_name(std::string_view file_name) noexcept;

// The folder of a pack kind; nothing is created. Checks in order: "bad
// instance id", "unknown content type", for data packs "a data pack needs a
// world" and "world not found".
fs::path content_folder(const fs::path& root, std::string_view id, std::string_view kind,
                        const std::optional<std::string>& world);

// An existing regular pack file inside the instance: "bad file reference"
// first, then the errors of content_folder, then "file not found".
fs::path resolve_content_file(const fs::path& root, std::string_view id, std::string_view kind,
                              std::string_view file, const std::optional<std::string>& world);

// Appends the pack files of `folder` (no folders, no links); an unreadable
// folder adds nothing.
void scan_content_folder(const fs::path& folder, PackKind kind, const std::optional<std::string>& world,
                         const ModIndex& index, const GroupMap& groups, std::vector<ContentEntry>& out);

// The mods (sorted), then the packs (sorted, data packs of at most 100 worlds),
// then the pack files still to be fetched by hand (which may rewrite
// "missing.json", see load_missing).
std::vector<ContentEntry> list_content(const fs::path& root, std::string_view id);

// Kind "mod" goes to the mod operations (the world is not used).
void toggle_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                    const std::optional<std::string>& world, bool enabled);
void remove_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                    const std::optional<std::string>& world);

json::Value to_json(const std::vector<ContentEntry>& entries);

}  // namespace qm::content
