// get_log and clear_log: the game output kept per instance.
#include "app/dispatch.hpp"
#include "core/store/validators.hpp"

namespace qm::app {

void register_log_commands(CommandTable& table) {
    table.sync("get_log", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        json::Value lines = json::Value::array();
        if (!store::is_valid_id(id)) return lines;  // no buffer for a name that is no id
        auto buffer = log_buffer(app, id);
        std::lock_guard lock(buffer->mutex);
        for (const auto& line : buffer->lines) lines.push_back(line);
        return lines;
    });
    table.sync("clear_log", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        if (!store::is_valid_id(id)) return;
        auto buffer = log_buffer(app, id);
        std::lock_guard lock(buffer->mutex);
        buffer->lines.clear();
    });
}

}  // namespace qm::app
