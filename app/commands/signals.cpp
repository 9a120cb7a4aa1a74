// The two commands that only signal a running task: stop a game's sessions,
// cancel the pack install.
#include "app/dispatch.hpp"

namespace qm::app {

void register_signal_commands(CommandTable& table) {
    table.sync("stop_instance", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        std::string prefix = id + "#";
        auto sessions = app.sessions.lock();
        for (auto& [key, stop] : *sessions)
            if (key == id || key.starts_with(prefix)) stop->notify();
    });
    table.sync("cancel_pack_install", [](App& app, const Args&) {
        auto slot = app.pack_install.lock();
        if (*slot && **slot) (**slot)->notify();
    });
}

}  // namespace qm::app
