/*
 * Gathers the worlds and servers each instance was last played with, then attaches pictures to the
 * newest of them. recent_plays asks collect_recent_plays for each instance's entries: the worlds
 * of "saves" first, then the servers from read_played_servers, then the first "lastServer:" line
 * of options.txt. It sorts all entries newest first, trims the list, and only then calls
 * load_recent_pictures, so icons are read only for the entries kept. A world's picture is its
 * capped icon.png in base64. A server's picture comes from its instance's servers.dat, which is
 * read once per instance. Input that cannot be read is left out.
 */
#include "core/session/recent_plays.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <system_error>

#include "core/crypto.hpp"
#include "core/session/nbt.hpp"
#include "core/session/options_sync.hpp"
#include "core/session/quick_play.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

// Bounds the work on a huge "saves" folder. Every readable entry counts toward the 200, including
// those skipped for a bad name or a missing level.dat.
constexpr std::size_t saves_entries_looked_at = 200;
// Icons over 200 KiB get no picture. At the cap the base64 text is 273,068 characters, plus the
// prefix.
constexpr std::uint64_t world_icon_cap = 204'800;
// A servers.dat above 4 MiB is not read, and none of that instance's servers gets a picture.
constexpr std::uint64_t servers_dat_cap = 4 * 1024 * 1024;
constexpr std::size_t server_icon_chars = 300'000;
constexpr std::string_view last_server_key = "lastServer:";
constexpr std::string_view png_data_prefix = "data:image/png;base64,";

// The modification time in Unix seconds; 0 when it cannot be read.
std::uint64_t modified_secs(const fs::path& path) {
    struct stat st {};
    // A time at or before 1970 is reported as 0, the same as a failed stat, which means unknown.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec <= 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// A regular file of at most `cap` bytes, read whole; nothing otherwise.
std::optional<std::string> read_capped(const fs::path& path, std::uint64_t cap) {
    // Type and size are checked before opening, so a directory or an oversized file is refused
    // unread. The read gets the cap as well, and any exception it throws becomes nothing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > cap)
        return std::nullopt;
    try {
        return store::read_file_if_exists(path, cap);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks only the alphabet, not where the padding sits or the length. An empty text passes.
bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
}

// The instance's fields are copied into every entry; the picture stays empty until
// load_recent_pictures.
RecentPlay entry_of(const store::Instance& instance, std::string kind, std::string target, std::uint64_t when) {
    return {std::move(kind), instance.id, instance.name,   instance.mc_version, instance.loader,
            instance.icon,   std::move(target), when, std::nullopt};
}

void add_worlds(const fs::path& game, const store::Instance& instance, std::vector<RecentPlay>& out) {
    std::error_code ec;
    // A missing or unreadable "saves" sets ec, and the loop body never runs.
    fs::directory_iterator it(game / "saves", ec);
    std::size_t seen = 0;
    // An error while advancing also sets ec and ends the scan, keeping the worlds found so far.
    for (; !ec && seen < saves_entries_looked_at && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        it->symlink_status(type_ec);
        if (type_ec) continue;  // an entry that cannot be read is not counted
        ++seen;
        const std::string name = it->path().filename().native();
        if (!store::is_plain_file_name(name) || !store::is_valid_utf8(name) || !store::has_level_dat(it->path()))
            continue;
        // The time is level.dat's modification time, or 0 when it cannot be read.
        out.push_back(entry_of(instance, "world", name, modified_secs(it->path() / "level.dat")));
    }
}

void add_servers(const fs::path& data, const fs::path& game, const store::Instance& instance,
                 std::vector<RecentPlay>& out) {
    // Marks where this call's server entries begin, so the duplicate check below looks only at
    // them and not at the worlds.
    const std::size_t first = out.size();
    for (auto& [address, when] : read_played_servers(data, instance.id))
        out.push_back(entry_of(instance, "server", std::move(address), when));

    const fs::path options = game / "options.txt";
    auto text = read_if_present(options);
    // A missing options.txt or one that is not valid UTF-8 leaves only the played servers.
    if (!text || !store::is_valid_utf8(*text)) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        // Removes the line plus its newline, or the whole rest when the last line has none. For
        // "a\nb" this removes 2, then min(1, 2) = 1, which empties rest.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (!line.starts_with(last_server_key)) continue;
        std::string address(store::trim_white_space(line.substr(last_server_key.size())));
        // Compared as exact text, so another spelling of a listed server is added again.
        const bool known = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                       [&](const RecentPlay& p) { return p.target == address; });
        if (valid_server_address(address) && !known)
            out.push_back(entry_of(instance, "server", std::move(address), modified_secs(options)));
        // The scan stops at the first "lastServer:" line even when its address is invalid or
        // already listed; no later line is tried.
        return;  // only the first such line counts
    }
}

std::optional<std::string> world_picture(const fs::path& data, const RecentPlay& play) {
    // Checked again because load_recent_pictures takes any entries, not only those that
    // collect_recent_plays built.
    if (!store::is_valid_id(play.instance_id) || !store::is_plain_file_name(play.target)) return std::nullopt;
    auto bytes = read_capped(store::instance_game_dir(data, play.instance_id) / "saves" / play.target / "icon.png",
                             world_icon_cap);
    if (!bytes) return std::nullopt;
    // The bytes are wrapped as a PNG data URL without checking that they are a PNG.
    return std::string(png_data_prefix) + crypto::base64_encode(*bytes);
}

std::optional<std::string> server_picture(const std::vector<std::pair<std::string, std::string>>& icons,
                                          const RecentPlay& play) {
    // The first pair whose address is the same server wins.
    auto found = std::find_if(icons.begin(), icons.end(),
                              [&](const auto& pair) { return same_server_address(pair.first, play.target); });
    if (found == icons.end()) return std::nullopt;
    const std::string& icon = found->second;
    // servers.dat already holds the icon as base64 text, so it is passed through once its length
    // and alphabet pass.
    if (icon.size() > server_icon_chars || !is_base64_text(icon)) return std::nullopt;
    return std::string(png_data_prefix) + icon;
}

}  // namespace

json::Value RecentPlay::to_json() const {
    json::Value v = json::Value::object();
    v["kind"] = kind;
    v["instance_id"] = instance_id;
    v["instance_name"] = instance_name;
    v["mc_version"] = mc_version;
    v["loader"] = store::loader_name(loader);
    // A missing icon or picture becomes JSON null; the loader is written by its name.
    v["icon"] = icon ? json::Value(*icon) : json::Value(nullptr);
    v["target"] = target;
    v["when"] = when;
    v["picture"] = picture ? json::Value(*picture) : json::Value(nullptr);
    return v;
}

std::vector<RecentPlay> collect_recent_plays(const fs::path& data, const store::Instance& instance) {
    std::vector<RecentPlay> out;
    // An invalid id gives no entries and touches no path.
    if (!store::is_valid_id(instance.id)) return out;
    const fs::path game = store::instance_game_dir(data, instance.id);
    add_worlds(game, instance, out);
    add_servers(data, game, instance, out);
    return out;
}

std::vector<std::pair<std::string, std::string>> read_server_icons(std::string_view bytes) {
    auto pairs = nbt::read_server_entries(bytes);
    for (auto& [ip, icon] : pairs) {
        ip = store::to_utf8_lossy(ip);
        icon = store::to_utf8_lossy(icon);
    }
    return pairs;
}

void load_recent_pictures(const fs::path& data, std::vector<RecentPlay>& plays) {
    // Each instance's server list is read once for all its entries.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> server_lists;
    for (RecentPlay& play : plays) {
        // Any kind other than "world" is treated as a server.
        if (play.kind == "world") {
            play.picture = world_picture(data, play);
            continue;
        }
        if (!store::is_valid_id(play.instance_id)) continue;
        auto list = server_lists.find(play.instance_id);
        if (list == server_lists.end()) {
            auto bytes = read_capped(store::instance_game_dir(data, play.instance_id) / "servers.dat", servers_dat_cap);
            // A servers.dat that is missing, too large or unreadable is stored as an empty list.
            // It is then not read again for the instance's other servers, and none of them gets a
            // picture.
            list = server_lists.emplace(play.instance_id, bytes ? read_server_icons(*bytes) : decltype(list->second){})
                       .first;
        }
        play.picture = server_picture(list->second, play);
    }
}

std::vector<RecentPlay> recent_plays(const fs::path& data, const std::vector<store::Instance>& instances,
                                     std::uint64_t limit) {
    std::vector<RecentPlay> all;
    for (const auto& instance : instances) {
        auto plays = collect_recent_plays(data, instance);
        all.insert(all.end(), std::make_move_iterator(plays.begin()), std::make_move_iterator(plays.end()));
    }
    // The stable sort keeps instance order, then source order, among equal times. Two entries with
    // time 0 from instances A and B stay A before B.
    std::stable_sort(all.begin(), all.end(), [](const RecentPlay& a, const RecentPlay& b) { return a.when > b.when; });
    // A limit of 0 gives an empty list, and a limit of 100 gives at most 12 entries.
    all.resize(std::min<std::uint64_t>(all.size(), std::min<std::uint64_t>(limit, recent_plays_max)));
    load_recent_pictures(data, all);
    return all;
}

}  // namespace qm::session
