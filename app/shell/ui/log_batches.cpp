/*
 * Keeps a bounded queue of log lines for each instance id, behind one mutex. add reports first
 * when it created that id's entry, which tells the caller to post a delivery. take removes the
 * entry, so the next add reports first again.
 */
#include "app/shell/ui/log_batches.hpp"

namespace qm::app::ui {

LogBatches::Added LogBatches::add(const nlohmann::ordered_json& payload) {
    if (!payload.is_array() || payload.size() != 2 || !payload[0].is_string() || !payload[1].is_array()) return Added::refused;
    const auto& id = payload[0].get_ref<const std::string&>();
    std::lock_guard lock(mutex_);
    auto [it, fresh] = waiting_.try_emplace(id);
    auto& lines = it->second;
    for (const auto& line : payload[1]) {
        // With max_lines 3, adding a, b, c, d keeps b, c, d.
        if (!lines.empty() && lines.size() >= max_lines_) lines.pop_front();
        lines.push_back(line);
    }
    return fresh ? Added::first : Added::joined;
}

nlohmann::ordered_json LogBatches::take(const std::string& id) {
    std::deque<nlohmann::ordered_json> lines;
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return nullptr;
        // The deque is moved out under the lock; the JSON is built after the lock is released.
        lines = std::move(it->second);
        waiting_.erase(it);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto& line : lines) out.push_back(std::move(line));
    return nlohmann::ordered_json::array({id, std::move(out)});
}

}  // namespace qm::app::ui
