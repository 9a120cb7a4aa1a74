/*
 * Turns a quick-play target into game arguments, reads the game's own "Connecting to" log lines,
 * and keeps each instance's short list of played servers. join_arguments checks the version
 * through version_part and version_number, and checks the target with the name and address
 * validators. Addresses taken from parse_connecting_line are meant for record_played_server.
 * record_played_server rereads the list with read_played_servers under a file lock, moves or adds
 * the address at the front, trims the list and rewrites it.
 */
#include "core/session/quick_play.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>

#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/named_lock.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

constexpr std::string_view connecting = "Connecting to ";
constexpr std::string_view default_port = ":25565";
constexpr std::size_t max_address_bytes = 255;
constexpr std::size_t max_world_bytes = 200;
// Five short entries; anything much larger is not our file.
constexpr std::uint64_t played_file_cap = 64 * 1024;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Names that begin with "-" are refused, since they would look like another option among the game
// arguments.
bool valid_world_name(std::string_view name) {
    return name.size() <= max_world_bytes && store::is_plain_file_name(name) && !name.starts_with('-');
}

}  // namespace

// A missing "kind" or "target", or a kind other than the two texts, is reported through the
// reader's fail calls.
Join Join::from_json(const json::Reader& r) {
    auto o = r.object("struct Join");
    auto kind = o.find("kind");
    if (!kind) o.fail_missing("kind");
    const auto text = kind->as<std::string>();
    Join join;
    if (text == "world") {
        join.kind = Kind::world;
    } else if (text == "server") {
        join.kind = Kind::server;
    } else {
        kind->fail("unknown variant `" + text + "`, expected `world` or `server`");
    }
    join.target = o.req<std::string>("target");
    return join;
}

// For "1.20.4", index 1 gives "20" and index 3 gives "". For "1.20-pre1", index 1 gives "20-pre1".
std::string_view version_part(std::string_view version, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
        auto dot = version.find('.');
        if (dot == std::string_view::npos) return {};
        version.remove_prefix(dot + 1);
    }
    return version.substr(0, version.find('.'));
}

std::optional<std::uint32_t> version_number(std::string_view part) {
    // "+12" gives 12. "-1", "12a", "" and "4294967296" (out of range for from_chars) give nothing.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ascii_digit)) return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return n;
}

bool valid_server_address(std::string_view text) noexcept {
    if (text.empty() || text.size() > max_address_bytes) return false;
    if (!is_ascii_alnum(text[0]) && text[0] != '[') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
    });
}

// "1.20.1" and "2.0" are accepted. "1.19.4", "0.30", "1.20-pre1" (non-numeric minor part) and
// "23w45a" (non-numeric major part) are not.
bool supports_quick_play(std::string_view mc_version) {
    auto major = version_number(version_part(mc_version, 0));
    if (!major || *major == 0) return false;
    if (*major >= 2) return true;
    auto minor = version_number(version_part(mc_version, 1));
    return minor && *minor >= 20;
}

std::optional<std::vector<std::string>> join_arguments(std::string_view mc_version, const Join& join) {
    const std::string& target = join.target;
    if (join.kind == Join::Kind::world) {
        // Older versions have no way to open a world, so there is no fallback for worlds.
        if (!supports_quick_play(mc_version) || !valid_world_name(target)) return std::nullopt;
        return std::vector<std::string>{"--quickPlaySingleplayer", target};
    }
    if (!valid_server_address(target)) return std::nullopt;
    if (supports_quick_play(mc_version)) return std::vector<std::string>{"--quickPlayMultiplayer", target};
    // The split uses the last colon: "mc.local:25566" gives "--server mc.local --port 25566".
    // "[::1]" and "host:" have no digit-only port and are passed whole.
    auto colon = target.rfind(':');
    if (colon == std::string::npos) return std::vector<std::string>{"--server", target};
    std::string_view port = std::string_view(target).substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), is_ascii_digit))
        return std::vector<std::string>{"--server", target};
    return std::vector<std::string>{"--server", target.substr(0, colon), "--port", std::string(port)};
}

bool same_server_address(std::string_view a, std::string_view b) {
    // Trailing ":25565" is stripped repeatedly, so "Host:25565:25565 " and "host" are equal.
    auto normal = [](std::string_view text) {
        std::string s = store::to_lower_utf8(store::trim_white_space(text));
        while (s.ends_with(default_port)) s.resize(s.size() - default_port.size());
        return s;
    };
    return normal(a) == normal(b);
}

std::optional<std::string> parse_connecting_line(std::string_view line) {
    // The game's own line is a log line whose message (after the first "]: "
    // that closes the time and thread header) begins with the text. A chat
    // line carries "[CHAT]" and the sender first, so whatever a player types
    // never counts.
    if (!line.starts_with('[')) return std::nullopt;
    auto header_end = line.find("]: ");
    if (header_end == std::string_view::npos) return std::nullopt;
    std::string_view message = line.substr(header_end + 3);
    if (!message.starts_with(connecting)) return std::nullopt;

    std::string_view rest = message.substr(connecting.size());
    // A second "Connecting to " in the message cuts the rest off. "[12:00:00] [Render
    // thread/INFO]: Connecting to Mc.Host, 25566" gives "Mc.Host:25566", keeping the case.
    rest = store::trim_white_space(rest.substr(0, rest.find(connecting)));
    auto comma = rest.find(", ");
    if (comma == std::string_view::npos) return std::nullopt;
    std::string address(store::trim_white_space(rest.substr(0, comma)));
    std::string_view after = rest.substr(comma + 2);
    // Only the leading digits count as the port, so "25566x" gives 25566. An empty port leaves the
    // address bare.
    std::string_view port = after.substr(0, std::find_if_not(after.begin(), after.end(), is_ascii_digit) - after.begin());
    if (!port.empty() && port != "25565") address.append(":").append(port);
    if (!valid_server_address(address)) return std::nullopt;
    return address;
}

fs::path played_servers_path(const fs::path& data, std::string_view id) {
    return store::instance_dir(data, id) / "servers-played.json";
}

std::vector<PlayedServer> read_played_servers(const fs::path& data, std::string_view id) {
    std::vector<PlayedServer> list;
    // An invalid id yields an empty list before any path is built from it.
    if (!store::is_valid_id(id)) return list;
    try {
        auto bytes = store::read_file_if_exists(played_servers_path(data, id), played_file_cap);
        if (!bytes) return list;
        auto doc = json::Document::parse(*bytes);
        const json::Value& root = doc.value();
        if (!root.is_array()) return {};
        for (const auto& entry : root) {
            // A single bad entry discards the whole list, so the next record rewrites the file
            // with only the new address.
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number_unsigned())
                return {};
            list.emplace_back(entry[0].get<std::string>(), entry[1].get<std::uint64_t>());
        }
    } catch (const std::exception&) {
        return {};
    }
    return list;
}

void record_played_server(const fs::path& data, std::string_view id, std::string_view address, std::uint64_t now) {
    if (!store::is_valid_id(id) || !valid_server_address(address)) return;
    // Called by the game's log reader: a failure costs the entry, nothing else.
    try {
        // Read, change and write of one "servers-played.json" never interleave.
        const store::FileLock lock(store::lock_file_of(played_servers_path(data, id)));
        auto list = read_played_servers(data, id);
        // Matching is exact, unlike same_server_address: "Host" and "host" stay separate entries.
        std::erase_if(list, [&](const PlayedServer& e) { return e.first == address; });
        // With [a,b,c,d,e], recording c gives [c,a,b,d,e], and recording f gives [f,a,b,c,d] after
        // the trim below.
        list.insert(list.begin(), {std::string(address), now});
        if (list.size() > played_servers_kept) list.resize(played_servers_kept);
        json::Value value = json::Value::array();
        for (const auto& [server, when] : list) value.push_back(json::Value::array({server, when}));
        // Written as compact JSON, for example [["mc.local",1700000000]].
        store::write_json_atomic(played_servers_path(data, id), value, store::JsonStyle::compact);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "played servers: %s\n", error_text(e).c_str());
    }
}

}  // namespace qm::session
