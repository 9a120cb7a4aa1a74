// launch_instance, running_instances and open_console: the session registry's
// side of a start, quick play, the after-start action and the exit handling of
// a main game.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/dispatch.hpp"
#include "app/game_sessions.hpp"
#include "core/error.hpp"
#include "core/session/launch.hpp"
#include "core/session/options_sync.hpp"
#include "core/session/quick_play.hpp"
#include "core/session/running.hpp"
#include "core/session/watcher.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;

constexpr auto close_delay = 2500ms;
constexpr std::size_t max_windows = 4;  // the main game and three extra windows
constexpr const char* already_running = "This instance is already starting or running";

session::LaunchContext launch_context(App& app) {
    return session::LaunchContext{*app.http, app.endpoints, app, *app.login_cache, app.data_dir,
                                  [&app](std::function<void()> task) { app.runtime.spawn_thread(std::move(task)); },
                                  &app.runtime.shutdown_signal()};
}

void emit_exited_before_start(App& app, const std::string& id) {
    app.emit("game-exited", json::Value::array({id, nullptr}));
}

// The after-start action; true when the main window is to be restored at the end.
bool apply_after_start(App& app, const store::Instance& instance) {
    std::string action;
    bool console = false;
    {
        auto settings = app.settings.lock();
        action = settings->after_start;
        console = settings->console_window;
    }
    if (console) {
        open_console_window(app, instance.id, instance.name);
        if (action == "close") action = "minimize";  // the console keeps the launcher open
    }
    if (action == "close") {
        app.runtime.after(close_delay, [&app] { app.shell.exit(0); });
    } else if (action == "minimize") {
        window_request("main", [&] {
            if (app.shell.has_window("main")) app.shell.minimize_window("main");
        });
    }
    return action == "minimize";
}

// The quick-play arguments of a target; nothing when the instance cannot
// join it (the game then starts without).
std::optional<std::vector<std::string>> quick_play_arguments(App& app, const store::Instance& instance,
                                                             const session::Join& join) {
    if (join.kind == session::Join::Kind::world &&
        (!store::is_plain_file_name(join.target) ||
         !store::has_level_dat(store::instance_game_dir(app.data_dir, instance.id) / "saves" / join.target)))
        return std::nullopt;
    return session::join_arguments(instance.mc_version, join);
}

// Answers "join-unsupported" when the game started without its target.
json::Value launch_main(App& app, const std::string& id, const std::optional<session::Join>& join) {
    store::Instance instance = store::load_instance(app.data_dir, id);
    std::vector<std::string> join_args;
    bool join_unsupported = false;
    if (join) {
        auto args = quick_play_arguments(app, instance, *join);
        join_unsupported = !args;
        if (args) join_args = std::move(*args);
    }

    StopHandle stop = make_stop_signal();
    {
        auto sessions = app.sessions.lock();
        if (sessions->contains(id)) throw Error(already_running);
        sessions->emplace(id, stop);
    }
    // Taken before the game exists and kept until its end is recorded: of
    // launchers on one data folder, only the one that has it starts the
    // game, and a launcher started meanwhile leaves the game to it. Where no
    // such lock can be had, the registry alone decides, as in one launcher.
    auto follow = std::make_shared<session::FollowLock>();
    if (follow->try_take(app.data_dir, id) == session::FollowLock::Outcome::held_elsewhere) {
        app.sessions.lock()->erase(id);
        throw Error(already_running);
    }
    // A start that ends before the game runs lets the instance go at once.
    auto abandon = [&] {
        follow->release();
        app.sessions.lock()->erase(id);
        emit_exited_before_start(app, id);
    };
    // The instance's folder may have been removed or replaced while the
    // game was prepared (by hand, or by a launcher that could take no
    // lock): the game starts only in the folder whose lock this launcher
    // holds. Where no lock could be had, as before.
    auto same_folder = [&] {
        if (follow->taken() && !follow->holds_folder_of(app.data_dir, id))
            throw Error("the instance was deleted while its game was being prepared");
    };
    std::optional<session::StartedGame> started;
    try {
        started = session::start_game(launch_context(app), instance, app.settings.copy(), 0, join_args, *stop,
                                      log_buffer(app, id), same_folder);
    } catch (...) {
        abandon();
        throw;
    }
    if (!started) {
        abandon();
        return nullptr;
    }
    presence_set_playing(app.presence, id, true);

    const bool restore = apply_after_start(app, instance);
    const std::uint32_t pid = started->pid;
    const std::uint64_t started_at = store::now_secs();
    if (pid != 0) {
        try {
            session::write_running(app.data_dir, id, session::RunState{pid, started_at, started_at});
        } catch (const std::exception& e) {
            std::cerr << "running record: " << e.what() << "\n";
        }
    }
    // Once running_instances lists the game, and before its watcher can
    // announce its end.
    app.emit("game-started", json::Value(id));

    auto game = std::make_shared<session::WatchedGame>(
        session::WatchedGame{std::move(started->child), id, stop, pid, started_at});
    std::optional<session::RunState> record;
    if (pid != 0) record = session::RunState{pid, started_at, started_at};
    app.runtime.spawn_thread([&app, game, id, restore, stop, record, follow, output = started->output] {
        auto end = session::watch_game(app.data_dir, std::move(*game), &app.runtime.shutdown_signal(), app.watch_timing);
        if (end) {
            // The game's last lines are in its buffer before its end is reported.
            output->wait(session::output_end_limit);
            on_game_exit(app, id, SessionEnd{*end, restore, stop, record, true, follow.get()});
        }
        follow->release();
    });
    return join_unsupported ? json::Value("join-unsupported") : json::Value(nullptr);
}

// An extra window of a running instance: a numbered session of its own,
// without quick play, after-start action, running record or play time.
void launch_extra(App& app, const std::string& id) {
    if (!app.settings.lock()->multi_start) throw Error("Several windows are switched off (Options)");
    store::Instance instance = store::load_instance(app.data_dir, id);

    StopHandle stop = make_stop_signal();
    std::uint32_t n = 0;
    std::string key;
    {
        auto sessions = app.sessions.lock();
        if (!sessions->contains(id)) throw Error("Start the modpack first");
        for (std::uint32_t i = 1; i < max_windows && n == 0; ++i)
            if (!sessions->contains(id + "#" + std::to_string(i))) n = i;
        if (n == 0) throw Error("At most " + std::to_string(max_windows) + " windows per modpack");
        key = id + "#" + std::to_string(n);
        sessions->emplace(key, stop);
    }
    auto end_extra = [&app, id, key, n] {
        app.sessions.lock()->erase(key);
        presence_set_playing(app.presence, key, false);
        std::error_code ec;
        fs::remove_all(store::natives_dir(app.data_dir, id, n), ec);
        app.emit("extra-exited", json::Value(id));
    };

    std::optional<session::StartedGame> started;
    try {
        started =
            session::start_game(launch_context(app), instance, app.settings.copy(), n, {}, *stop, log_buffer(app, id));
    } catch (...) {
        end_extra();
        throw;
    }
    if (!started) {
        end_extra();
        return;
    }
    presence_set_playing(app.presence, key, true);
    auto child = std::make_shared<platform::Child>(std::move(started->child));
    // The window's watcher announces its start and then its end, in this order.
    app.runtime.spawn_thread([&app, id, child, stop, end_extra] {
        app.emit("extra-started", json::Value(id));
        while (!child->wait({.stop = stop.get(), .time_limit = 250ms}) && !child->reaped()) {
            if (stop->stopped()) {
                child->kill_and_wait();
                break;
            }
            if (app.runtime.shutting_down()) {
                std::move(*child).detach();
                return;
            }
        }
        end_extra();
    });
}

}  // namespace

void register_launch_commands(CommandTable& table) {
    table.task("launch_instance", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto join = a.opt<session::Join>("join");
        auto extra = a.opt<bool>("extra").value_or(false);
        if (extra) {
            launch_extra(app, id);
            return json::Value(nullptr);
        }
        return launch_main(app, id, join);
    });
    table.task("running_instances", [](App& app, const Args&) {
        std::vector<std::string> keys;
        for (const auto& [key, stop] : *app.sessions.lock()) keys.push_back(key);
        json::Value ids = json::Value::array();
        for (auto& id : session::running_instance_ids(app.data_dir, keys)) ids.push_back(std::move(id));
        return ids;
    });
    table.task("open_console", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        const store::Instance instance = store::load_instance(app.data_dir, id);
        open_console_window(app, instance.id, instance.name);
    });
}

}  // namespace qm::app
