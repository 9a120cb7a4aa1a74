#pragma once
// Game options shared between instances: one copy of "options.txt" (per
// option format), "optionsof.txt" and "servers.dat" in the data folder's
// "shared" folder. "Load" brings the shared copies into an instance's game
// folder before its game starts, "save" takes the instance's files back after
// it ended. Option files are merged line by line, keeping the target's own
// lines of a few keys; the server list is copied whole. The first load that
// changes an instance's file keeps its earlier content as a backup beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/instance.hpp"

namespace qm::session {

namespace fs = std::filesystem;

// Larger files (and anything that is no regular file) are never read.
inline constexpr std::uint64_t options_file_cap = 1024 * 1024;

struct SyncPair {
    fs::path instance_file;  // in the instance's game folder
    fs::path shared_file;    // in <data>/shared
    bool merge = true;       // option lines merged; otherwise copied whole
};

fs::path shared_options_dir(const fs::path& data);

// "legacy" for the ids 1.0 to 1.12.x (the old option names), "modern" for
// everything else, snapshots included.
std::string_view options_variant(std::string_view mc_version);

// options.txt (shared as "options-<variant>.txt"), optionsof.txt, servers.dat.
std::vector<SyncPair> sync_file_pairs(const fs::path& data, const store::Instance& instance);

// The target's lines in their order, each keyed line replaced by the source's
// line of that key, then the source's other keyed lines; the keys "version",
// "lastServer", "resourcePacks" and "incompatibleResourcePacks" always keep
// the target's line. A key is the text before a line's first ":".
std::string merge_options_text(std::string_view target, std::string_view source);

// The content of a regular file of at most options_file_cap bytes; nothing
// for anything else or a failed read.
std::optional<std::string> read_if_present(const fs::path& path);

// Instance files into the shared store / shared files into the instance.
// Each answers the names of the files it wrote (none when all were up to
// date) or fails with the first write error; files written before stay.
// Runs of either direction never overlap within the launcher.
std::vector<std::string> save_shared_options(const fs::path& data, const store::Instance& instance);
std::vector<std::string> load_shared_options(const fs::path& data, const store::Instance& instance);

}  // namespace qm::session
