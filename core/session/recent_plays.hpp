#pragma once
// The worlds and servers played last, across all instances, newest first,
// with their pictures: the worlds in each game folder's "saves", the servers
// of "servers-played.json" and the last server the game's "options.txt"
// remembers. Server pictures come from the game's "servers.dat". Everything
// is read best effort: what cannot be read is left out, never an error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/instance.hpp"
#include "core/store/json.hpp"

namespace qm::session {

namespace fs = std::filesystem;

inline constexpr std::size_t recent_plays_max = 12;

struct RecentPlay {
    std::string kind;  // "world" or "server"
    std::string instance_id;
    std::string instance_name;
    std::string mc_version;
    store::Loader loader = store::Loader::vanilla;
    std::optional<std::string> icon;  // the instance's icon field
    std::string target;               // the world's folder name or the server's address
    std::uint64_t when = 0;           // Unix seconds of the last use; 0 unknown
    std::optional<std::string> picture;  // "data:image/png;base64,..."

    bool operator==(const RecentPlay&) const = default;
    json::Value to_json() const;
};

// One instance's entries in source order (worlds, played servers, the last
// server of options.txt), without pictures.
std::vector<RecentPlay> collect_recent_plays(const fs::path& data, const store::Instance& instance);

// Fills in the pictures: a world's icon.png, a server's icon from its
// instance's servers.dat.
void load_recent_pictures(const fs::path& data, std::vector<RecentPlay>& plays);

// The (ip, icon) pairs of a "servers.dat", texts decoded as UTF-8 with bad
// bytes replaced.
std::vector<std::pair<std::string, std::string>> read_server_icons(std::string_view bytes);

// The newest min(limit, 12) entries of all the instances (in the order
// given, which decides between equal times), with their pictures.
std::vector<RecentPlay> recent_plays(const fs::path& data, const std::vector<store::Instance>& instances,
                                     std::uint64_t limit);

}  // namespace qm::session
