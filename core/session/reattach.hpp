#pragma once
// Games that outlived the launcher: at start-up every instance's running
// record is read and its process checked, and each game found is followed
// again until it ends: play time credited (also the time the launcher was
// closed), the record refreshed, the game's process group killed when its
// session is stopped. A game that ended while the launcher was closed gets
// its play time up to an estimated end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/proc_query.hpp"
#include "core/session/running.hpp"
#include "core/session/watcher.hpp"
#include "core/stop_signal.hpp"

namespace qm::session {

namespace fs = std::filesystem;

// How far the recorded start may lie from the process's own start.
inline constexpr std::uint64_t start_tolerance_secs = 120;

struct RunningGame {
    std::string id;  // the instance id
    RunState state;
    bool alive = false;
    // Who the process was when it was found alive: every later check and
    // kill compares against exactly this.
    std::optional<platform::ProcessInfo> identity;
};

// The identity of the recorded game when the pid still runs a program whose
// path contains "java" (any case) and that started within two minutes of
// `started`; nothing otherwise.
std::optional<platform::ProcessInfo> game_process(std::uint32_t pid, std::uint64_t started);
bool game_process_alive(std::uint32_t pid, std::uint64_t started);

// Every instance (newest first) with a readable running record. Never fails.
std::vector<RunningGame> scan_running_games(const fs::path& data);

// When a game that ended unseen probably ended: the modification time of its
// "options.txt" (0 when unknown), held between the record's `last_saved`
// and `now`.
std::uint64_t estimate_game_end(const fs::path& data, const std::string& id, const RunState& state,
                                std::uint64_t now);

struct ReattachTiming {
    std::chrono::milliseconds poll{2000};        // how often the process is checked
    std::chrono::milliseconds credit_every{60'000};  // play time saved at least this far apart
    std::chrono::milliseconds kill_again{10'000};    // a stopped game still there is killed again
    std::chrono::milliseconds give_up{15'000};       // ... and counts as ended after this
    std::function<std::uint64_t()> unix_now;        // whole Unix seconds; the system clock when unset
};

// Follows a game found at start-up until it ends and credits its play time.
// A game that was not alive ends at once. The end has no exit code; `killed`
// when a stop ended it. Nothing when `shutdown` came first: the game is left
// running and its record stays for the next start.
//
// Its play time is credited only while `follow` is taken (or cannot be had
// here, as on a file system without locks): while another launcher follows
// the game, this one only watches for its end and passes stops on, trying
// the lock at every poll, and takes the game over from the record's mark
// once it gets the lock. A game whose end another launcher records ends
// `followed_elsewhere`. The caller keeps `follow` until the record is removed.
std::optional<GameEnd> watch_reattached_game(const fs::path& data, const RunningGame& game, StopSignal& stop,
                                             FollowLock& follow, const StopSignal* shutdown = nullptr,
                                             const ReattachTiming& timing = {});

// Whether the instance's running record names a game that still runs, as the
// start-up scan decides: a game that some launcher may be following.
bool recorded_game_running(const fs::path& data, std::string_view id);

}  // namespace qm::session
