#pragma once
// The launcher-wide settings: 45 keys in a fixed order, their defaults, the
// sanitiser, the two JSON forms and the file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"

namespace qm::store {

struct Settings {
    std::map<std::string, bool> modules = {
        {"console", true}, {"discover", true}, {"screenshots", true}, {"worlds", true}};
    std::string color = "auto";
    std::string season = "auto";
    std::string language = "de";
    bool setup_done = false;
    bool scene = true;
    bool seasonal = true;
    bool effects = true;
    bool sync_options = true;
    bool mod_updates = true;
    bool mod_updates_autofilter = true;
    bool multi_start = true;
    bool crash_help = true;
    bool content_groups = true;
    bool groups_as_folders = true;
    bool skin_figure = true;
    bool show_playtime = true;
    std::uint8_t pixel_scale = 2;
    bool animations = true;
    bool compact_lists = false;
    bool close_on_launch = false;
    std::string after_start = "keep";
    bool console_window = false;
    std::uint8_t home_recent = 3;
    bool home_modpacks = true;
    bool home_actions = false;
    bool home_compact = false;
    bool show_snapshots = false;
    bool show_experimental = false;
    bool show_april_fools = false;
    bool version_pictures = true;
    bool curseforge_proxy = true;
    std::string version_picker = "fancy";
    std::uint32_t default_memory_mb = 4096;
    std::optional<std::string> java_path;
    std::string extra_jvm_args;
    std::uint8_t parallel_downloads = 16;
    bool curseforge_enabled = true;
    bool modrinth_enabled = true;
    std::string curseforge_key;  // plain in memory; sealed in the file
    std::string ms_client_id = "7e1fa9c36d81b4e2";
    std::optional<std::string> active_account;
    bool auto_update_check = true;
    bool discord_presence = false;
    std::string discord_application_id;

    bool operator==(const Settings&) const = default;

    // Calls fn(key, member) for every key in the file's order.
    template <class S, class F>
    static void visit(S& s, F&& fn) {
        fn("modules", s.modules);
        fn("color", s.color);
        fn("season", s.season);
        fn("language", s.language);
        fn("setup_done", s.setup_done);
        fn("scene", s.scene);
        fn("seasonal", s.seasonal);
        fn("effects", s.effects);
        fn("sync_options", s.sync_options);
        fn("mod_updates", s.mod_updates);
        fn("mod_updates_autofilter", s.mod_updates_autofilter);
        fn("multi_start", s.multi_start);
        fn("crash_help", s.crash_help);
        fn("content_groups", s.content_groups);
        fn("groups_as_folders", s.groups_as_folders);
        fn("skin_figure", s.skin_figure);
        fn("show_playtime", s.show_playtime);
        fn("pixel_scale", s.pixel_scale);
        fn("animations", s.animations);
        fn("compact_lists", s.compact_lists);
        fn("close_on_launch", s.close_on_launch);
        fn("after_start", s.after_start);
        fn("console_window", s.console_window);
        fn("home_recent", s.home_recent);
        fn("home_modpacks", s.home_modpacks);
        fn("home_actions", s.home_actions);
        fn("home_compact", s.home_compact);
        fn("show_snapshots", s.show_snapshots);
        fn("show_experimental", s.show_experimental);
        fn("show_april_fools", s.show_april_fools);
        fn("version_pictures", s.version_pictures);
        fn("curseforge_proxy", s.curseforge_proxy);
        fn("version_picker", s.version_picker);
        fn("default_memory_mb", s.default_memory_mb);
        fn("java_path", s.java_path);
        fn("extra_jvm_args", s.extra_jvm_args);
        fn("parallel_downloads", s.parallel_downloads);
        fn("curseforge_enabled", s.curseforge_enabled);
        fn("modrinth_enabled", s.modrinth_enabled);
        fn("curseforge_key", s.curseforge_key);
        fn("ms_client_id", s.ms_client_id);
        fn("active_account", s.active_account);
        fn("auto_update_check", s.auto_update_check);
        fn("discord_presence", s.discord_presence);
        fn("discord_application_id", s.discord_application_id);
    }
};

Settings default_settings();
Settings sanitize_settings(Settings s);

// The file form, the CurseForge key unsealed (a plain key still reads). What
// is not a settings record (not JSON, not an object, a key given twice,
// trailing text) fails; a value of the wrong type or beyond its type's range,
// or a sealed key that cannot be opened, takes its default alone, and
// `fallbacks` (when given) gets a line for it: "<key>: <why>".
Settings parse_settings(std::string_view bytes, std::vector<std::string>* fallbacks = nullptr);
// The argument form of save_settings: an already parsed value, key in the clear.
Settings settings_from_json(const json::Reader& value);

// Pretty file form (key sealed) and compact reply form (key in the clear).
std::string serialize_settings(const Settings& s);
std::string settings_to_json(const Settings& s);
json::Value settings_value(const Settings& s);

// "settings.json" read, parsed and sanitised; nullopt when there is none.
// Throws, naming the file, for one that cannot be read, is over 1 MiB or is
// not a settings record; the values that took their defaults go to
// `fallbacks` as with parse_settings.
std::optional<Settings> read_settings_file(const std::filesystem::path& root,
                                           std::vector<std::string>* fallbacks = nullptr);

// Writes "settings.json" atomically with mode 0600, under the file's lock.
void save_settings_file(const std::filesystem::path& root, const Settings& s);

// The save command's check of what a window asks for: the Discord presence
// needs an application id that passes is_valid_discord_id once trimmed (the
// sanitiser alone would silently turn the presence off). Throws "Discord
// Application ID must contain 17–20 digits".
void check_discord_presence(const Settings& asked);

// A change of the settings this process holds (`before`, as it last read or
// wrote them) into `after`: under the file's lock, held across processes,
// the members that differ go into the settings saved now (`before` when
// there are none or they do not read), `modules` entry by entry; the result
// is sanitised, written and answered. What another launcher saved meanwhile
// in other members and other modules stays. A presence turned on here while
// another launcher removed the Discord id is refused with
// check_discord_presence's error under the context "another launcher
// removed the Discord Application ID", and nothing is written. A file that
// does not read as settings, whole or in a value, is first kept beside it
// (keep_unreadable_copy); one that cannot be kept, above all one that cannot
// be opened, is left as it is and the save fails under the context
// "settings not saved".
Settings save_settings_changes(const std::filesystem::path& root, const Settings& before, const Settings& after);

// 17 to 20 ASCII digits naming a non-zero unsigned 64-bit number.
bool is_valid_discord_id(std::string_view text) noexcept;

}  // namespace qm::store
