#pragma once
// Files dropped onto the window: each usable file is copied into the open
// instance (a jar into the mods folder, a zip into the resource pack, shader
// pack or data pack folder by what the archive holds); every other file is
// skipped with its reason. Nothing comes from a catalogue and the mod index
// is not touched.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/content/content.hpp"
#include "core/store/json.hpp"

namespace qm::content {

namespace fs = std::filesystem;

inline constexpr std::size_t max_dropped_files = 50;
inline constexpr std::uint64_t max_dropped_bytes = 1ULL << 30;
inline constexpr std::size_t max_classified_entries = 20'000;

struct AddedFile {
    std::string name;
    std::string kind;  // "mod", "resourcepack", "shader" or "datapack"
    std::optional<std::string> world;
    json::Value to_json() const;
};

struct AddFilesResult {
    std::vector<AddedFile> added;
    std::vector<std::pair<std::string, std::string>> skipped;  // file name, reason
    json::Value to_json() const;
};

// The pack kind of a zip from its entry names (as stored, case-sensitive):
// any "shaders/..." is a shader pack; otherwise a root "pack.mcmeta" is needed,
// and then "assets/..." makes a resource pack, "data/..." a data pack, and
// neither a resource pack. Nothing for any other archive.
std::optional<PackKind> classify_pack_entries(const std::vector<std::string>& names);

// The names of the first `limit` entries of a zip's central directory; an
// archive that cannot be opened or read gives none.
std::vector<std::string> zip_entry_names(const fs::path& zip, std::size_t limit);

// Handles the first 50 paths in order. Per-file problems are skip reasons;
// a bad instance, a failing world listing, folder creation, copy or rename
// end the command (files added before stay). The final rename never replaces
// a file: one that appeared meanwhile makes the file "already there".
AddFilesResult add_files(const fs::path& root, std::string_view id, const std::vector<std::string>& paths);

// Runs for each dropped path once its file passed the first check, before
// anything is read from it: lets a test put something else in its place.
inline std::function<void(const fs::path&)> after_drop_check;

}  // namespace qm::content
