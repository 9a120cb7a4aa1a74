// recent_play: the worlds and servers played last, for the start page.
#include "app/dispatch.hpp"
#include "core/session/recent_plays.hpp"
#include "core/store/instance.hpp"

namespace qm::app {

void register_recent_commands(CommandTable& table) {
    table.task("recent_play", [](App& app, const Args& a) {
        auto limit = a.req<std::uint64_t>("limit");
        return json::array_of(session::recent_plays(app.data_dir, store::scan_instances(app.data_dir), limit));
    });
}

}  // namespace qm::app
