#include "app/discord/presence.hpp"

#include "app/app.hpp"

namespace qm::app {

void presence_apply_settings(PresenceWatch& presence, const store::Settings& settings) {
    presence.modify([&](Presence& p) {
        p.enabled = settings.discord_presence && store::is_valid_discord_id(settings.discord_application_id);
        p.app_id = settings.discord_application_id;
    });
}

void start_presence(App& app) {
    app.runtime.spawn([&presence = app.presence] { discord_presence_task(presence); });
    // The App closes the value when it goes; a runtime shut down on its own
    // closes it as well, so the task never holds the shutdown up.
    app.runtime.spawn([&app] {
        while (!app.runtime.sleep_for(std::chrono::hours(24))) {
        }
        app.presence.close();
    });
    presence_apply_settings(app.presence, app.settings.copy());
}

void presence_set_playing(PresenceWatch& presence, std::string_view key, bool on) {
    presence.modify([&](Presence& p) {
        if (on)
            p.playing.emplace(key);
        else
            p.playing.erase(std::string(key));
    });
}

}  // namespace qm::app
