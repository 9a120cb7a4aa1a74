#pragma once
// "game-log" batches on their way to the windows. The shell hands each event
// to the toolkit's main loop; while one delivery of an instance's lines waits
// there, later batches of that instance join it instead of queueing behind it,
// and only its newest `max_lines` lines are kept. So a game that floods its
// output while the main loop is busy never grows the queue without bound.
// Pure and thread-safe: the shell adds from any thread and takes on the main one.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::app::ui {

class LogBatches {
public:
    explicit LogBatches(std::size_t max_lines) : max_lines_(max_lines) {}

    enum class Added {
        first,    // nothing of that instance was waiting: post one delivery, which calls take()
        joined,   // joined the delivery that waits
        refused,  // not a payload [id, [lines...]]: nothing kept
    };
    // Adds the lines of one "game-log" payload [id, [lines...]].
    Added add(const nlohmann::ordered_json& payload);
    // The waiting lines of `id` as a payload [id, [lines...]], oldest first;
    // null when nothing waits.
    nlohmann::ordered_json take(const std::string& id);

private:
    const std::size_t max_lines_;
    std::mutex mutex_;
    std::map<std::string, std::deque<nlohmann::ordered_json>, std::less<>> waiting_;
};

}  // namespace qm::app::ui
