/*
 * Handles the console window and the end of a main game for the App. on_game_exit is the one path
 * for every end, whether the game was launched here or reattached by reattach_games at start-up.
 * It may first save options back, then, under the sessions lock, removes the running record and
 * the session entry only while that entry still holds this game's StopHandle. Only after that does
 * it clear presence, restore the main window, close the console and report the end.
 * scan_and_reattach scans at start-up and defers the reattachment into a hook that needs the App.
 */
#include "app/game_sessions.hpp"

#include <cstdio>
#include <exception>
#include <iostream>

#include "core/error.hpp"
#include "core/session/crash.hpp"
#include "core/session/options_sync.hpp"
#include "core/store/instance.hpp"
#include "core/store/validators.hpp"

namespace qm::app {
namespace {

// The label is derived from the id, e.g. "abc" gives "console-abc", so opening the same instance
// again finds the existing window.
std::string console_label(std::string_view id) { return "console-" + std::string(id); }

// The instance's options back into the shared store, when both switches say so.
void save_options_after_exit(App& app, const std::string& id) {
    // The global switch is checked before the instance is loaded.
    if (!app.settings.lock()->sync_options) return;
    store::Instance instance;
    try {
        instance = store::load_instance(app.data_dir, id);
    } catch (const std::exception&) {
        // An instance that cannot be loaded gets no save and no message.
        return;
    }
    if (!instance.sync_settings) return;
    try {
        session::save_shared_options(app.data_dir, instance);
    } catch (const std::exception& e) {
        // A failed save is only logged, so the rest of the exit handling still runs.
        std::cerr << "settings sync (after exit): " << error_text(e) << "\n";
    }
}

// Whether the instance's session is one other than `own`.
bool superseded(const std::map<std::string, StopHandle, std::less<>>& sessions, const std::string& id,
                const StopHandle& own) {
    auto it = sessions.find(id);
    // A missing entry does not count as superseded; only a different handle does, such as one put
    // in by a later launch of the same id.
    return it != sessions.end() && it->second != own;
}

}  // namespace

void open_console_window(App& app, const std::string& id, const std::string& name) {
    // An invalid id opens nothing, which also keeps it out of the label and the page URL.
    if (!store::is_valid_id(id)) return;
    const std::string label = console_label(id);
    window_request(label, [&] {
        if (app.shell.has_window(label)) {
            app.shell.unminimize_window(label);
            app.shell.focus_window(label);
            return;
        }
        WindowSpec spec;
        spec.label = label;
        spec.title = "Konsole \u00b7 " + name;
        spec.url = "console.html?id=" + id;
        spec.width = 900;
        spec.height = 560;
        spec.min_width = 480;
        spec.min_height = 320;
        app.shell.open_window(spec);
    });
}

void on_game_exit(App& app, const std::string& id, const SessionEnd& s) {
    // The save runs before the cleanup and outside the lock held below. It is skipped for a game
    // another launcher followed or when a different session of this instance is registered.
    if (!s.end.followed_elsewhere && !superseded(*app.sessions.lock(), id, s.stop)) save_options_after_exit(app, id);
    {
        // Under the registry's lock no launch of the instance can begin, so
        // the record checked here is not one of a newer game.
        auto sessions = app.sessions.lock();
        if (superseded(*sessions, id, s.stop)) return;
        // The record is removed inside the same lock, before the follow lock is released and the
        // entry erased.
        if (s.record) session::remove_running_record(app.data_dir, id, *s.record);
        // A launch of the instance, here or in another launcher, is accepted
        // from here on.
        if (s.follow) s.follow->release();
        sessions->erase(id);
    }
    // Presence and windows are handled after the registry lock is released.
    presence_set_playing(app.presence, id, false);
    if (s.restore && app.shell.has_window("main")) {
        window_request("main", [&] {
            app.shell.unminimize_window("main");
            app.shell.focus_window("main");
        });
    }
    // The console closes only after a kill or exit code 0; any other end leaves it open.
    if (s.end.killed || s.end.exit_code == 0) {
        const std::string label = console_label(id);
        window_request(label, [&] {
            if (app.shell.has_window(label)) app.shell.close_window(label);
        });
    }
    // Re-attached games pass analyse false, so no log buffer is handed over for them.
    session::report_game_end(app, id, s.end, s.analyse ? log_buffer(app, id) : nullptr);
}

void reattach_games(App& app, const std::vector<session::RunningGame>& games) {
    for (const auto& game : games) {
        // Each game gets its own stop signal, shared by its session entry and its watcher thread.
        StopHandle stop = make_stop_signal();
        // Only a live game gets a session and presence; a game that is not alive still gets a
        // watcher, whose result decides whether on_game_exit runs.
        if (game.alive) {
            presence_set_playing(app.presence, game.id, true);
            app.sessions.lock()->insert_or_assign(game.id, stop);
        }
        // The thread copies game and stop; only app is referenced, so the App must outlive every
        // watcher.
        app.runtime.spawn_thread([&app, game, stop] {
            // Held until the end is recorded (the record removed), if it is ours to follow.
            session::FollowLock follow;
            auto end = session::watch_reattached_game(app.data_dir, game, *stop, follow, &app.runtime.shutdown_signal(),
                                                      app.reattach_timing);
            // An empty result skips on_game_exit entirely, so any session entry stays.
            if (!end) return;
            std::optional<session::RunState> record;
            // A game followed to its end elsewhere passes no record, so this launcher does not
            // remove that record.
            if (!end->followed_elsewhere) record = game.state;
            // restore and analyse are false: nothing here minimized the main window, and the log
            // buffer holds none of this game's output.
            on_game_exit(app, game.id, SessionEnd{*end, false, stop, record, false, &follow});
        });
    }
}

ReattachHook scan_and_reattach(const fs::path& data_dir) {
    auto games = session::scan_running_games(data_dir);
    // With no running games the hook is empty, and setup_app then skips it.
    if (games.empty()) return {};
    // The scan result is moved into the hook, which reattaches once the App exists.
    return [games = std::move(games)](App& app) { reattach_games(app, games); };
}

}  // namespace qm::app
