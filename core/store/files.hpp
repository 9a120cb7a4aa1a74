#pragma once
// Reading whole files and writing state files atomically: a unique temporary
// sibling, fsync, rename over the target. A failed write leaves the target as
// it was and removes its own temporary file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/store/json.hpp"

namespace qm::store {

namespace fs = std::filesystem;

struct WriteOptions {
    bool create_parent = false;  // create the folder holding the target first
    mode_t mode = 0644;          // permission bits of the new file
};

enum class JsonStyle { pretty, compact };

// Writes all of `bytes` to an open descriptor; errors carry the operating
// system's message.
void write_all(int fd, std::string_view bytes);

void write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options = {});
void write_json_atomic(const fs::path& target, const json::Value& value, JsonStyle style,
                       const WriteOptions& options = {});

// The whole file; errors carry the operating system's message. With a limit,
// a longer file fails with "file too large".
std::string read_file(const fs::path& path, std::optional<std::uint64_t> max_bytes = std::nullopt);
// As read_file, but a missing file gives nullopt.
std::optional<std::string> read_file_if_exists(const fs::path& path,
                                               std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace qm::store
