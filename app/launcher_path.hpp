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
// The AppImage this launcher runs from: $APPIMAGE, but only when the running
// executable lies inside $APPDIR, where that AppImage is mounted. Programs
// started from any AppImage inherit both variables, so a launcher started by
// another one must not take that program's file for its own.
std::optional<fs::path> appimage_path();
// The same decision on given values: `appimage` when it names a regular file
// and `exe` lies below the folder `appdir` (both taken with links resolved).
std::optional<fs::path> appimage_for(const char* appimage, const char* appdir, const fs::path& exe);

// Deletes, ignoring every error, the ".old" files beside the launcher:
// "quillmarsh.old" and the launcher's own file name with ".old"; and, when
// running from an AppImage, the AppImage's file name with ".old" beside it.
void remove_update_leftovers();

}  // namespace qm::app
