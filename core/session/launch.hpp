#pragma once
// Turning a registered session into a running game: the version files and the
// account refresh side by side (raced against the session's stop signal), the
// Java command line, the process in a session of its own with its output
// piped to one reader per stream, and the bookkeeping of a started game.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/login_cache.hpp"
#include "core/net/download_list.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/process.hpp"
#include "core/session/command_line.hpp"
#include "core/session/game_log.hpp"
#include "core/session/log_buffer.hpp"
#include "core/stop_signal.hpp"
#include "core/store/instance.hpp"
#include "core/store/settings.hpp"

namespace qm::session {

namespace fs = std::filesystem;

// Variables of the launcher's own start (desktop activation, the AppImage
// runtime) that the game does not inherit; everything else is passed on.
inline constexpr std::array<std::string_view, 9> game_env_removed = {
    "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN",          "APPIMAGE",
    "APPDIR",             "ARGV0",                         "OWD",
    "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID", "BAMF_DESKTOP_FILE_HINT"};

// Runs a task on its own thread of the caller's runtime.
using TaskSpawner = std::function<void(std::function<void()>)>;

// What a start reaches of the launcher's state.
struct LaunchContext {
    const net::HttpClient& http;
    const net::Endpoints& endpoints;
    net::EventSink& sink;  // "progress", "game-log"
    account::LoginCache& login_cache;
    fs::path data;
    TaskSpawner spawn;  // the output readers run here
    const StopSignal* shutdown = nullptr;  // the launcher closing: readers let go of the game
};

struct StartedGame {
    platform::Child child;
    std::uint32_t pid = 0;
    // Its readers: the end of the game waits for it (OutputEnd).
    OutputEndHandle output = std::make_shared<OutputEnd>();
};

// The version files and the launch account, fetched side by side; the first
// failure abandons the other step and is rethrown unchanged. Nothing (after
// both steps were abandoned) when `stop` is notified first.
std::optional<LaunchPlan> prepare_launch(const LaunchContext& ctx, const store::Instance& instance,
                                         const store::Settings& settings, std::uint32_t session, StopSignal& stop);

// Prepares and starts the game of session `session` (0 for the main game)
// with a copy of the settings taken by the caller. Nothing when `stop` came
// first; no process exists then. Fails with the preparation's error, or with
// "failed to start java" and the system's reason. After the process exists
// nothing fails: `last_played` is written, the main game's buffer emptied and
// the readers started. The start is the caller's to announce, once what it
// keeps of the game (its session, its running record) can be read.
// `before_spawn`, when given, runs after the preparation, before the shared
// options are put into the game folder and the process is started; what it
// throws ends the start as a failed preparation does (the caller's last
// check that the game may still start).
std::optional<StartedGame> start_game(const LaunchContext& ctx, const store::Instance& instance,
                                      const store::Settings& settings, std::uint32_t session,
                                      const std::vector<std::string>& join_args, StopSignal& stop,
                                      const LogBufferHandle& buffer, const std::function<void()>& before_spawn = {});

}  // namespace qm::session
