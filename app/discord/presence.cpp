#include "app/discord/presence.hpp"

#include "app/app.hpp"

namespace qm::app {

void presence_apply_settings(PresenceWatch& presence, const store::Settings& settings) {
    presence.modify([&](Presence& p) {
        p.enabled = settings.discord_presence && store::is_valid_discord_id(settings.discord_application_id);
        p.app_id = settings.discord_application_id;
    });
}

void start_presence(App& app) { presence_apply_settings(app.presence, app.settings.copy()); }

void presence_set_playing(PresenceWatch& presence, std::string_view key, bool on) {
    presence.modify([&](Presence& p) {
        if (on)
            p.playing.emplace(key);
        else
            p.playing.erase(std::string(key));
    });
}

}  // namespace qm::app
