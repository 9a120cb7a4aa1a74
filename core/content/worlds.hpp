#pragma once
// What the game produced in the instances' game folders: single-player worlds
// and screenshots, listed newest first. Read only; no world file is parsed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"

namespace qm::content {

namespace fs = std::filesystem;

struct WorldEntry {
    std::string instance_id;
    std::string folder;  // the world's folder name in "saves"
    std::uint64_t modified = 0;  // mtime of its level.dat in Unix seconds; 0 unknown or before 1970
    std::uint64_t size = 0;  // bounded walk: a lower bound for very large worlds

    json::Value to_json() const;
};

struct ScreenshotEntry {
    std::string instance_id;
    std::string file;
    std::uint64_t modified = 0;
    std::uint64_t size = 0;
    std::string version;  // store::file_version: the page's address of the picture carries it

    json::Value to_json() const;
};

// The bytes below `folder`, counting at most `budget` entries (shared by the
// whole walk) and reading folders down to 8 levels below depth 0. Links add
// nothing and are not followed.
std::uint64_t dir_size_limited(const fs::path& folder, unsigned depth, std::uint32_t& budget);

// The worlds among the first 500 readable entries of a "saves" folder, in
// listing order: real folders (no links) holding level.dat. Never fails.
std::vector<WorldEntry> scan_worlds(const fs::path& saves, std::string_view instance_id);

// One instance's worlds, newest first; "bad instance id".
std::vector<WorldEntry> list_instance_worlds(const fs::path& root, std::string_view id);
// Every instance's worlds, newest first.
std::vector<WorldEntry> list_all_worlds(const fs::path& root);

// The screenshots of every instance, newest first. An error while reading a
// screenshots folder's entries fails the listing.
std::vector<ScreenshotEntry> list_screenshots(const fs::path& root);

json::Value to_json(const std::vector<WorldEntry>& worlds);
json::Value to_json(const std::vector<ScreenshotEntry>& screenshots);

}  // namespace qm::content
