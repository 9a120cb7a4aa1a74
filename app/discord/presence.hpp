#pragma once
// The watched presence state that the Discord task follows. The rest of the
// launcher only changes this value; the task owns the connection.

#include <set>
#include <string>
#include <string_view>

#include "app/runtime.hpp"
#include "core/store/settings.hpp"

namespace qm::app {

struct Presence {
    std::string app_id;             // the setting as stored, valid or not
    bool enabled = false;           // presence on and app_id a valid Discord application id
    std::set<std::string> playing;  // keys of the running games and extra windows

    bool operator==(const Presence&) const = default;
};

using PresenceWatch = Watch<Presence>;

void presence_apply_settings(PresenceWatch& presence, const store::Settings& settings);
// Start-up: applies the loaded settings to the App's presence state (the
// Discord task that follows it is started here as well once it exists).
struct App;
void start_presence(App& app);

// Marks a game key as playing (on) or not (off); either may be a no-op.
void presence_set_playing(PresenceWatch& presence, std::string_view key, bool on);

}  // namespace qm::app
