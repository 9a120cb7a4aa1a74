// Self-update commands: check_update and apply_update.

#include "app/commands/app_commands.hpp"
#include "app/dispatch.hpp"
#include "app/update.hpp"

namespace qm::app {

void register_update_commands(CommandTable& table) {
    table.task("check_update", [](App& app, const Args&) -> json::Value {
        auto info = check_update(*app.http, app.endpoints, app_version());
        // When check_update gives no info, the command returns JSON null instead of an object.
        return info ? info->to_json() : json::Value(nullptr);
    });
    // The current version from app_version() is passed in, and the command returns nothing.
    table.task("apply_update", [](App& app, const Args&) { apply_update(*app.http, app.endpoints, app_version()); });
}

}  // namespace qm::app
