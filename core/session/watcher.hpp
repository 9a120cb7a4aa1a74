#pragma once
// Following a started main game until it ends: play time credited once a
// minute (and at the end) from a monotonic clock, the running record
// refreshed, the game's process group killed when the session is stopped;
// then the report of its end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/download_list.hpp"
#include "core/platform/process.hpp"
#include "core/session/log_buffer.hpp"
#include "core/session/running.hpp"
#include "core/stop_signal.hpp"

namespace qm::session {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds playtime_period = std::chrono::seconds(60);

// When and by what a watcher measures play time: the period of its ticks and
// a monotonic clock (tests hand in their own).
struct WatchTiming {
    std::chrono::milliseconds period = playtime_period;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

struct WatchedGame {
    platform::Child child;
    std::string instance_id;
    StopHandle stop;           // the session's stop signal
    std::uint32_t pid = 0;     // 0: no running record is written
    std::uint64_t started = 0; // Unix seconds, as in the running record
};

struct GameEnd {
    std::optional<std::int32_t> exit_code;  // none when killed or when the wait failed
    bool killed = false;                    // the session's stop ended it
    // Another launcher followed the game to its end: its play time, options
    // and running record are that one's.
    bool followed_elsewhere = false;
};

// Waits for the game's end. Nothing when `shutdown` came first: the game is
// then left running (reaped in the background) and nothing of it is touched.
std::optional<GameEnd> watch_game(const fs::path& data, WatchedGame game, const StopSignal* shutdown = nullptr,
                                  const WatchTiming& timing = {});

// Deletes the instance's running record; a missing file or a bad id is no error.
void remove_running_record(const fs::path& data, std::string_view id);
// The same, only while the record still names the game `expected` (its pid
// and start): a newer game's record stays. Never fails: what goes wrong (a
// record that cannot be read or removed) is written to standard error.
void remove_running_record(const fs::path& data, std::string_view id, const RunState& expected);

// "game-exited" [id, exit code or null]; then, unless the game was stopped or
// ended with 0, the crash analysis over the buffer (none without one) and
// "game-crashed" [id, hint] when it finds one.
void report_game_end(net::EventSink& sink, const std::string& id, const GameEnd& end, const LogBufferHandle& buffer);

}  // namespace qm::session
