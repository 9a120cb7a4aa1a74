#pragma once
// The launcher's own commands: settings, file pickers, links, restart and the
// small system queries.

#include <cstdint>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace qm::app {

const char* app_version();

store::Settings get_settings(App& app);
// Checks the received record, writes the sanitised copy and only then puts it
// in memory and the presence state. Returns what was saved.
store::Settings save_settings(App& app, const store::Settings& received);

std::optional<std::string> pick_pack_file(App& app);
std::optional<std::string> pick_image(App& app);

// Refuses with "only https links can be opened"; otherwise hands the link, as
// given, to the system's URL handler.
void open_url(std::string_view url);

// Starts the AppImage the launcher runs from (appimage_path()) or the launcher's
// own executable, then asks the shell to exit with code 0.
void restart_app(App& app);

}  // namespace qm::app
