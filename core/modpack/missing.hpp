#pragma once
// Pack files the launcher may not fetch itself (no download address, or one
// off the allowed hosts), kept per instance in "missing.json" until the user
// has put them in place or dismissed them.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/modpack/formats.hpp"

namespace qm::modpack {

namespace fs = std::filesystem;

// The game-folder sub-folders a missing file may belong in.
bool is_manual_file_folder(std::string_view folder) noexcept;

// Replaces "missing.json" atomically with the list, or removes it for an empty
// list. Never fails (the id is checked by the callers): a failure is written
// to standard error.
void write_missing(const fs::path& root, std::string_view id, const std::vector<ManualFile>& files);

// The instance's list with every entry dropped whose file (or its ".disabled"
// form) now stands in its folder; the file is rewritten when one was dropped.
// Entries with a name that is not a plain file name or a folder other than
// the four are kept untested. Never fails: a bad id, a missing or unreadable
// file give the empty list (an unreadable file is left as it is).
std::vector<ManualFile> load_missing(const fs::path& root, std::string_view id);

// Removes every entry of that exact name and writes the rest (also when
// nothing matched). A bad id changes nothing.
void dismiss_missing(const fs::path& root, std::string_view id, std::string_view name);

}  // namespace qm::modpack
