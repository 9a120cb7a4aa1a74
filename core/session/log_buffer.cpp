/*
 * Mutex-guarded append, copy and clear of an instance's bounded line buffer; each method holds the
 * lock only for its own operation.
 */
#include "core/session/log_buffer.hpp"

namespace qm::session {

void LogBuffer::append(std::string_view line) {
    std::lock_guard lock(mutex);
    // At 3000 lines the oldest string's storage is reused.
    if (lines.size() >= log_buffer_lines) {
        std::string recycled = std::move(lines.front());
        lines.pop_front();
        recycled.assign(line);
        lines.push_back(std::move(recycled));
    } else {
        lines.emplace_back(line);
    }
}

std::vector<std::string> LogBuffer::snapshot() {
    std::lock_guard lock(mutex);
    return {lines.begin(), lines.end()};
}

void LogBuffer::clear() {
    std::lock_guard lock(mutex);
    lines.clear();
}

}  // namespace qm::session
