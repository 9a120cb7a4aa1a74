// The version list and the version pictures.
#include "app/dispatch.hpp"
#include "core/game/version_list.hpp"
#include "core/net/http_client.hpp"

namespace qm::app {

void register_version_commands(CommandTable& table) {
    table.task("minecraft_versions", [](App& app, const Args&) {
        auto list = game::minecraft_versions(*app.http, app.endpoints, [&] {
            // The settings lock is held only inside this lambda, while the three show flags are
            // copied into a VersionFlags.
            auto settings = app.settings.lock();
            return game::VersionFlags{settings->show_snapshots, settings->show_experimental,
                                      settings->show_april_fools};
        });
        return game::to_json(list);
    });
    // The version_images command takes no arguments and returns the picture list as JSON.
    table.task("version_images",
               [](App& app, const Args&) { return game::to_json(game::version_images(*app.http, app.endpoints)); });
}

}  // namespace qm::app
