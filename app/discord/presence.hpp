#pragma once
// The watched presence state that the Discord task follows. The rest of the
// launcher only changes this value; the task owns the connection.

#include <chrono>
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
// Start-up: starts the Discord task on the App's runtime, then applies the
// loaded settings to the presence state. The task ends when the state is
// closed or the runtime shuts down.
struct App;
void start_presence(App& app);

struct PresenceTiming {
    std::chrono::milliseconds backoff{15'000};     // between a failure and the next attempt
    std::chrono::milliseconds ready_limit{3'000};  // from the handshake to the client's "READY"
    std::chrono::milliseconds write_limit{3'000};  // for writing one frame
};

// Follows `presence` and shows it in the Discord client: "Im Launcher" while
// no game runs, "Spielt Minecraft" while one does. Every failure only closes
// the connection and retries after the backoff (at once after a change).
// Returns when `presence` is closed, after clearing the activity on an open
// connection.
void discord_presence_task(PresenceWatch& presence, const PresenceTiming& timing = {});

// Marks a game key as playing (on) or not (off); either may be a no-op.
void presence_set_playing(PresenceWatch& presence, std::string_view key, bool on);

}  // namespace qm::app
