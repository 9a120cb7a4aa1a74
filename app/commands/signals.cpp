// The two commands that only signal a running task: stop a game's sessions,
// cancel the pack install.
#include "app/dispatch.hpp"

namespace qm::app {

void register_signal_commands(CommandTable& table) {
    table.sync("stop_instance", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto sessions = app.sessions.lock();
        for (auto& [key, stop] : *sessions)
            if (is_session_of(key, id)) stop->notify();
    });
    table.sync("cancel_pack_install", [](App& app, const Args&) { app.pack_install.cancel(); });
}

}  // namespace qm::app
