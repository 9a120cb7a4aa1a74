#pragma once
// The App's side of a game session beyond its start: the console window, the
// handling of a main game's end (started here or re-attached after a restart
// of the launcher) and the re-attachment itself.

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/launcher.hpp"
#include "core/session/reattach.hpp"
#include "core/session/running.hpp"
#include "core/session/watcher.hpp"

namespace qm::app {

// A window request whose failure only goes to standard error.
template <class F>
void window_request(std::string_view what, F&& request) {
    try {
        request();
    } catch (const std::exception& e) {
        std::cerr << "window (" << what << "): " << e.what() << "\n";
    }
}

// Opens the console window of instance `id`, or shows and focuses the one
// that is open. Failures only go to standard error.
void open_console_window(App& app, const std::string& id, const std::string& name);

// How a main game ended and what belongs to it.
struct SessionEnd {
    session::GameEnd end;
    bool restore = false;  // the start minimized the main window
    StopHandle stop;       // the session's stop signal: its entry in `sessions`
    // The running record the game was followed by (its pid and start); it is
    // removed only while it is still that record.
    std::optional<session::RunState> record;
    // False when the log buffer holds no output of this game (a re-attached one).
    bool analyse = true;
    // The lock by which this launcher follows the game, if it does: let go
    // once the end is recorded, before the session goes.
    session::FollowLock* follow = nullptr;
};

// The exit handling: the options saved back to the shared store, the
// running record and the session removed, the presence cleared, the main
// window restored, the console closed after a stop or a clean end,
// "game-exited" and, after an unclean end, "game-crashed" with a hint. Of a
// game another launcher followed to its end, only the session and what this
// launcher shows of it.
// When the instance's session is by now another one (a launch made after
// this game was found ended at start-up), that session, its record and the
// windows are left alone and nothing is sent.
void on_game_exit(App& app, const std::string& id, const SessionEnd& s);

// Registers the games found running (a session and "playing" each) and
// starts a watcher of its own for every game found, which ends in
// on_game_exit.
void reattach_games(App& app, const std::vector<session::RunningGame>& games);

// The start-up scan of the launcher: finds the games now, re-attaches them
// in the setup hook.
ReattachHook scan_and_reattach(const fs::path& data_dir);

}  // namespace qm::app
