// sync_now and set_instance_sync: the game options shared between instances.
#include "app/dispatch.hpp"
#include "core/error.hpp"
#include "core/session/options_sync.hpp"
#include "core/store/instance.hpp"

namespace qm::app {

void register_game_option_commands(CommandTable& table) {
    table.task("sync_now", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto direction = a.req<std::string>("direction");
        // The instance is loaded before the direction is checked, so an unknown id fails before a
        // bad direction does.
        const store::Instance instance = store::load_instance(app.data_dir, id);
        std::vector<std::string> written;
        if (direction == "save")
            written = session::save_shared_options(app.data_dir, instance);
        else if (direction == "load")
            written = session::load_shared_options(app.data_dir, instance);
        else
            throw Error("unknown direction");
        // The file names that were written are answered as a JSON array.
        return json::Value(written);
    });
    table.task("set_instance_sync", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto on = a.req<bool>("on");
        // `on` is captured by value, and modify_instance applies it to the stored record.
        store::modify_instance(app.data_dir, id, [on](store::Instance& i) { i.sync_settings = on; });
    });
}

}  // namespace qm::app
