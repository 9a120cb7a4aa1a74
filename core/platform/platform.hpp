#pragma once
// The operating-system layer: everything the rest of the launcher needs from
// Linux that the standard library does not give, behind one header.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

namespace fs = std::filesystem;

// The launcher's data folder: $XDG_DATA_HOME/quillmarsh, else
// ~/.local/share/quillmarsh, else "quillmarsh" in the working folder. Always
// absolute (the game runs in another working folder). Never fails.
fs::path data_root();

// The per-user configuration folder of the launcher, outside the data folder:
// $XDG_CONFIG_HOME/quillmarsh or ~/.config/quillmarsh. Always absolute.
fs::path config_dir();

// Protects a secret at rest: AES-256-GCM under a random per-user key kept in a
// 0600 file in config_dir(). A copied data folder therefore carries no usable
// secret. The empty text stays empty. A key file of another length than a
// key's is moved aside (to "seal.key.damaged") and a new key made; every error
// of the key file (a folder in its place, a file the user may not read) names
// it: "seal key <path>: ...".
std::string seal(std::string_view plain);
// Opens a sealed text. A text that is not in the sealed form is returned as it
// stands (a value written before sealing). A sealed text that cannot be opened
// (another user's key, damaged) fails with "sealed value cannot be opened".
std::string unseal(std::string_view text);
bool is_sealed(std::string_view text);

// How many threads a short burst of work can usefully spread over: the cores
// this process may run on, less the machine's recent load (the one-minute
// load average), at least 1. On a busy machine more threads only add their
// start-up to the work.
unsigned spare_cores();

}  // namespace qm::platform
