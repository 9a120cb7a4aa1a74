#pragma once
// The parts of the instance commands that need the App.

#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/store/instance.hpp"

namespace qm::app {

// Whether `id` or one of its extra windows ("id#n") has a session.
bool has_session(App& app, std::string_view id);

// An instance as the pages get it: the record, and `icon_version`, the
// store::file_version of its icon file that the icon's address carries (null
// without an icon or when the file cannot be looked at).
json::Value instance_for_page(const fs::path& root, const store::Instance& instance);

// Opens one of the known folders of the instance's game folder ("" for the
// game folder itself) in the file manager, creating it first; anything else
// is "unknown folder".
void open_instance_folder(App& app, std::string_view id, std::string_view folder);

// Asks where to save the instance as a backup zip ("zip") or a Modrinth pack
// ("mrpack") and writes it there. Answers the chosen path, or nullopt when the
// dialog was cancelled (nothing is written then).
std::optional<std::string> export_instance(App& app, std::string_view id, std::string_view format);

}  // namespace qm::app
