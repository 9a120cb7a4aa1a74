#pragma once
// Where the launcher's own executable lies, remembered first thing at start-up
// before anything (a self-update) can rename the running file, and the
// removal of the files a previous self-update set aside.

#include <filesystem>
#include <optional>

namespace qm::app {

namespace fs = std::filesystem;

// Reads /proc/self/exe once; later calls and failures change nothing.
void remember_launcher_path();
// The remembered path, else the current executable's path, else nothing.
std::optional<fs::path> launcher_path();
// $APPIMAGE when it is set and names an existing file or folder.
std::optional<fs::path> appimage_path();

// Deletes, ignoring every error, the ".old" files beside the launcher:
// "quillmarsh.old" and the launcher's own file name with ".old"; and, when
// running from an AppImage, the AppImage's file name with ".old" beside it.
void remove_update_leftovers();

}  // namespace qm::app
