#pragma once
// Reading a whole file into memory, for the layers above and for the OS layer
// itself (the seal key). Opened without blocking, so a FIFO standing at the
// path cannot hang the reader; anything but a regular file is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

namespace fs = std::filesystem;

// The whole file, or nullopt when it does not exist. Errors carry the
// operating system's message; a folder fails as one ("Is a directory"),
// another kind of file with "not a regular file", and with a limit a longer
// file fails with "file too large".
std::optional<std::string> read_regular_file(const fs::path& path,
                                             std::optional<std::uint64_t> max_bytes = std::nullopt);

// The same for `relative` below the folder `base`, without following a
// symbolic link on the way: a link as any component of `relative` (the last
// one included) fails with the system's error, as open_beneath gives it
// ("Too many levels of symbolic links").
// `base` itself is taken as it is. `relative` must not hold "..".
std::optional<std::string> read_regular_file_beneath(const fs::path& base, const fs::path& relative,
                                                     std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace qm::platform
