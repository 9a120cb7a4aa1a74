#pragma once
// Paths inside the data folder. Pure: nothing here touches a file, except
// ensure_data_dirs.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/store/settings.hpp"

namespace qm::store {

namespace fs = std::filesystem;

fs::path settings_path(const fs::path& root);
fs::path instances_dir(const fs::path& root);
fs::path libraries_dir(const fs::path& root);
fs::path assets_dir(const fs::path& root);
fs::path versions_dir(const fs::path& root);
fs::path runtimes_dir(const fs::path& root);
fs::path cache_dir(const fs::path& root);

// The id is not checked here: every caller checks it with is_valid_id first.
fs::path instance_dir(const fs::path& root, std::string_view id);
fs::path instance_game_dir(const fs::path& root, std::string_view id);
fs::path natives_dir(const fs::path& root, std::string_view id, std::uint32_t session);
fs::path missing_json_path(const fs::path& root, std::string_view id);

// Names from outside, checked: "bad icon reference" / "bad screenshot reference".
fs::path icon_path(const fs::path& root, std::string_view id, std::string_view file);
fs::path screenshot_path(const fs::path& root, std::string_view id, std::string_view file);

// Creates the six folders (stopping at the first that cannot be made) and
// loads the settings, falling back to the defaults. Never fails.
Settings ensure_data_dirs(const fs::path& root);

}  // namespace qm::store
