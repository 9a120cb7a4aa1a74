/*
 * Builds every path under the data folder by joining fixed names onto the root, and at start-up
 * creates the folders and loads the settings. Most functions only compose paths and touch no file.
 * icon_path and screenshot_path first check their outside names with the validators and throw
 * Error when either fails. ensure_data_dirs is the one that reaches the disk: it creates the
 * folders, reads settings.json, prints each value that fell back to its default, and ends with
 * sanitised defaults when the file is absent or cannot be read.
 */
#include "core/store/paths.hpp"

#include <iostream>
#include <system_error>

#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/validators.hpp"

namespace qm::store {

fs::path settings_path(const fs::path& root) { return root / "settings.json"; }
fs::path instances_dir(const fs::path& root) { return root / "instances"; }
fs::path libraries_dir(const fs::path& root) { return root / "libraries"; }
fs::path assets_dir(const fs::path& root) { return root / "assets"; }
fs::path versions_dir(const fs::path& root) { return root / "versions"; }
fs::path runtimes_dir(const fs::path& root) { return root / "runtimes"; }
fs::path cache_dir(const fs::path& root) { return root / "cache"; }

fs::path instance_dir(const fs::path& root, std::string_view id) { return instances_dir(root) / id; }
fs::path instance_game_dir(const fs::path& root, std::string_view id) { return instance_dir(root, id) / "minecraft"; }

fs::path natives_dir(const fs::path& root, std::string_view id, std::uint32_t session) {
    // Session 0 gives the plain "natives" folder; any other number, say 7, gives "natives-7", so
    // sessions with different numbers get separate folders.
    if (session == 0) return instance_dir(root, id) / "natives";
    return instance_dir(root, id) / ("natives-" + std::to_string(session));
}

fs::path missing_json_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / "missing.json";
}

fs::path icon_path(const fs::path& root, std::string_view id, std::string_view file) {
    // Both names are checked before joining, so neither can lead out of the instance folder: the
    // id allows only ASCII letters, digits, '-' and '_', and the file must look like
    // "icon-<digits>.<png|jpg|webp>".
    if (!is_valid_id(id) || !is_icon_file_name(file)) throw Error("bad icon reference");
    return instance_dir(root, id) / file;
}

fs::path screenshot_path(const fs::path& root, std::string_view id, std::string_view file) {
    if (!is_valid_id(id) || !is_screenshot_file_name(file)) throw Error("bad screenshot reference");
    return instance_game_dir(root, id) / "screenshots" / file;
}

Settings ensure_data_dirs(const fs::path& root) {
    for (const auto& dir : {instances_dir(root), libraries_dir(root), assets_dir(root), versions_dir(root),
                            runtimes_dir(root), cache_dir(root)}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) break;  // the rest would fail the same way; start-up goes on
    }
    try {
        std::vector<std::string> fallbacks;
        // A missing settings.json comes back as nullopt and falls through to the defaults; a
        // damaged one throws and is caught below.
        auto settings = read_settings_file(root, &fallbacks);
        for (const auto& line : fallbacks)
            std::cerr << "settings: " << settings_path(root).string() << ": " << line << "; it takes its default\n";
        if (settings) return std::move(*settings);
    } catch (const std::exception& e) {
        std::cerr << "settings: " << error_text(e) << "; using the defaults\n";
    }
    // The defaults also go through the sanitiser, so every result keeps the same ranges as a
    // loaded file.
    return sanitize_settings(default_settings());
}

}  // namespace qm::store
