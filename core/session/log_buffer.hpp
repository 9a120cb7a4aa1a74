#pragma once
// The output of one instance's games, oldest line first, kept in memory only.
// The main game and its extra windows append to the same buffer.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm::session {

inline constexpr std::size_t log_buffer_lines = 3000;

struct LogBuffer {
    std::mutex mutex;  // held for single operations only, never across a wait
    std::deque<std::string> lines;

    // Appends a copy of `line`; a full buffer drops its oldest line first and
    // reuses that line's storage.
    void append(std::string_view line);
    std::vector<std::string> snapshot();
    void clear();
};
using LogBufferHandle = std::shared_ptr<LogBuffer>;

}  // namespace qm::session
