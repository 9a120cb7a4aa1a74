#pragma once
// Quick play: a launch that opens a world of the instance or connects to a
// server as soon as the game has loaded, through extra game arguments. And
// the played servers: the game's own connection lines are watched, and the
// servers it really connected to are kept per instance, newest first, in
// "servers-played.json" (which feeds the recent plays).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/json.hpp"

namespace qm::session {

namespace fs = std::filesystem;

inline constexpr std::size_t played_servers_kept = 5;

// The quick-play target of a launch: {"kind": "world" or "server", "target": text}.
struct Join {
    enum class Kind { world, server };
    Kind kind = Kind::world;
    std::string target;  // a folder under "saves", or a server address

    bool operator==(const Join&) const = default;
    static Join from_json(const json::Reader& r);
};

// The `index`th "."-separated part of a version id (empty when there is none).
std::string_view version_part(std::string_view version, std::size_t index);
// A part read as an unsigned 32-bit decimal: an optional "+", then only
// digits; nothing when empty, anything else or too large.
std::optional<std::uint32_t> version_number(std::string_view part);

// 1 to 255 bytes of ASCII letters, digits and "-._:[]", starting with a
// letter, a digit or "[".
bool valid_server_address(std::string_view text) noexcept;

// Whether the version takes the quick-play arguments: 1.20 and later.
bool supports_quick_play(std::string_view mc_version);

// The arguments that join the target, or nothing when this version cannot
// (a world before 1.20, a bad world name or server address). Servers on older
// versions get "--server" and "--port".
std::optional<std::vector<std::string>> join_arguments(std::string_view mc_version, const Join& join);

// Equal after trimming white space, lower-casing and removing trailing ":25565".
bool same_server_address(std::string_view a, std::string_view b);

// The server of a connection line the game itself writes to its log
// ("[time] [thread/INFO]: Connecting to <host>, <port>"), without the default
// port; nothing for any other line, chat lines that quote that text included.
std::optional<std::string> parse_connecting_line(std::string_view line);

// One entry of "servers-played.json": [address, Unix seconds].
using PlayedServer = std::pair<std::string, std::uint64_t>;

fs::path played_servers_path(const fs::path& data, std::string_view id);
// The stored list; empty when the file is missing, unreadable or malformed.
std::vector<PlayedServer> read_played_servers(const fs::path& data, std::string_view id);
// Puts the address first (an equal entry moves there), keeps five and writes
// the file atomically, one update at a time. Never fails: a failure is written
// to standard error; a bad id or address records nothing.
void record_played_server(const fs::path& data, std::string_view id, std::string_view address, std::uint64_t now);

}  // namespace qm::session
