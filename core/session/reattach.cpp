#include "core/session/reattach.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>

#include "core/error.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks at the stop and shutdown signals.
constexpr auto signal_poll = 25ms;

void credit(const fs::path& data, const std::string& id, std::uint64_t seconds) {
    if (seconds == 0) return;
    try {
        store::update_instance(data, id, seconds);
    } catch (const std::exception& e) {
        std::cerr << "play time: " << error_text(e) << "\n";
    }
}

void refresh_record(const fs::path& data, const std::string& id, const RunState& state) {
    try {
        write_running(data, id, state);
    } catch (const std::exception& e) {
        std::cerr << "running record: " << error_text(e) << "\n";
    }
}

bool same_identity(const platform::ProcessInfo& a, const platform::ProcessInfo& b) {
    return a.exe == b.exe && a.start_ticks == b.start_ticks;
}

}  // namespace

std::optional<platform::ProcessInfo> game_process(std::uint32_t pid, std::uint64_t started) {
    auto info = platform::query_process(pid);
    if (!info || info->started <= 0) return std::nullopt;
    if (store::to_lower_utf8(info->exe.native()).find("java") == std::string::npos) return std::nullopt;
    const auto c = static_cast<std::uint64_t>(info->started);
    if ((c > started ? c - started : started - c) > start_tolerance_secs) return std::nullopt;
    return info;
}

bool game_process_alive(std::uint32_t pid, std::uint64_t started) { return game_process(pid, started).has_value(); }

bool recorded_game_running(const fs::path& data, std::string_view id) {
    RunState state;
    try {
        state = read_running(data, id);
    } catch (const std::exception&) {
        return false;  // no record, or a broken one: no game the scan would find
    }
    return game_process_alive(state.pid, state.started);
}

std::vector<RunningGame> scan_running_games(const fs::path& data) {
    std::vector<RunningGame> games;
    std::vector<store::Instance> instances;
    try {
        instances = store::scan_instances(data);
    } catch (const std::exception&) {
        return games;
    }
    for (const auto& instance : instances) {
        RunState state;
        try {
            state = read_running(data, instance.id);
        } catch (const std::exception&) {
            continue;  // no record, or a broken one: left as it is
        }
        auto identity = game_process(state.pid, state.started);
        games.push_back({instance.id, state, identity.has_value(), std::move(identity)});
    }
    return games;
}

std::uint64_t estimate_game_end(const fs::path& data, const std::string& id, const RunState& state,
                                std::uint64_t now) {
    if (now < state.last_saved) return state.last_saved;  // the clock was set back
    std::uint64_t modified = 0;
    struct stat st {};
    if (store::is_valid_id(id) && ::stat((store::instance_game_dir(data, id) / "options.txt").c_str(), &st) == 0 &&
        st.st_mtim.tv_sec > 0)
        modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    return std::clamp(modified, state.last_saved, now);
}

namespace {

// Whose the game's play time is now, as far as the follow lock tells.
enum class Turn {
    follow,  // ours: the lock is ours, or none can be had here
    wait,    // another launcher follows the game
    over,    // the lock is ours, but the record no longer names the game: its follower recorded the end
};

// Tries to become the game's follower. Once the lock is ours the record is
// read again: the launcher that followed before may have credited time since
// the scan (`last_saved` moves to its mark) or recorded the game's end.
Turn take_turn(const fs::path& data, const RunningGame& game, FollowLock& follow, std::uint64_t& last_saved) {
    switch (follow.try_take(data, game.id)) {
        case FollowLock::Outcome::held_elsewhere:
            return Turn::wait;
        case FollowLock::Outcome::unavailable:
            return Turn::follow;
        case FollowLock::Outcome::taken:
            break;
    }
    std::error_code ec;
    bool over = !fs::exists(running_json_path(data, game.id), ec) && !ec;
    if (!over) {
        try {
            const RunState now = read_running(data, game.id);
            over = now.pid != game.state.pid || now.started != game.state.started;
            if (!over) last_saved = now.last_saved;
        } catch (const std::exception& e) {
            std::cerr << "running record: " << error_text(e) << "\n";  // the scan's mark stays
        }
    }
    if (!over) return Turn::follow;
    follow.release();
    return Turn::over;
}

}  // namespace

std::optional<GameEnd> watch_reattached_game(const fs::path& data, const RunningGame& game, StopSignal& stop,
                                             FollowLock& follow, const StopSignal* shutdown,
                                             const ReattachTiming& timing) {
    const auto unix_now = [&] { return timing.unix_now ? timing.unix_now() : store::now_secs(); };
    GameEnd end;  // never an exit code: the game is not our child
    const std::uint32_t pid = game.state.pid;
    std::uint64_t last_saved = game.state.last_saved;
    Turn turn = take_turn(data, game, follow, last_saved);
    // The end of a game another launcher followed is that one's to record.
    auto followed_elsewhere = [&] {
        end.followed_elsewhere = true;
        return end;
    };
    if (turn == Turn::over) return followed_elsewhere();
    if (!game.alive || !game.identity) {
        if (turn == Turn::wait) return followed_elsewhere();
        const RunState state{pid, game.state.started, last_saved};
        credit(data, game.id, estimate_game_end(data, game.id, state, unix_now()) - last_saved);
        return end;
    }

    const std::uint64_t credit_every =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timing.credit_every).count());
    // Credits the time since the last save (none when the clock went back)
    // and moves the mark to now.
    auto save = [&](std::uint64_t now) {
        credit(data, game.id, now > last_saved ? now - last_saved : 0);
        last_saved = now;
        refresh_record(data, game.id, RunState{pid, game.state.started, now});
    };
    if (turn == Turn::follow) save(unix_now());  // the time no launcher followed it counts too

    auto held = platform::HeldProcess::hold(pid, *game.identity);
    std::optional<Clock::time_point> kill_start;
    Clock::time_point next_tick = Clock::now();
    while (held) {
        // Until the next poll: the end of the process, a stop, or the shutdown.
        bool ended = false;
        for (auto now = Clock::now(); now < next_tick && !ended; now = Clock::now()) {
            auto slice = std::min<Clock::duration>(next_tick - now, signal_poll);
            if (held->wait_end(std::chrono::ceil<std::chrono::milliseconds>(slice))) {
                ended = true;
            } else if (stop.wait_for(0ms)) {
                end.killed = true;
                if (!kill_start) kill_start = Clock::now();
                held->kill_group();  // every further stop kills again
            } else if (shutdown && shutdown->stopped()) {
                return std::nullopt;
            }
        }
        if (ended) break;
        next_tick += timing.poll;  // a late poll is made up at once

        auto now_identity = platform::query_process(pid);
        if (held->ended() || !now_identity || !same_identity(*now_identity, *game.identity)) break;
        if (kill_start) {
            const auto since = Clock::now() - *kill_start;
            if (since >= timing.give_up) break;  // counts as ended, even if something is left
            if (since >= timing.kill_again) held->kill_group();
        }
        if (turn == Turn::wait) {
            // The launcher that followed it has closed or died: from its mark on, the time is ours.
            turn = take_turn(data, game, follow, last_saved);
            if (turn == Turn::over) return followed_elsewhere();
            if (turn == Turn::follow) save(unix_now());
            continue;
        }
        const std::uint64_t now = unix_now();
        if ((now > last_saved ? now - last_saved : 0) >= credit_every) save(now);
    }
    // Ended while another launcher followed it: unless that one has gone
    // meanwhile, it records the end.
    if (turn == Turn::wait && take_turn(data, game, follow, last_saved) != Turn::follow) return followed_elsewhere();
    const std::uint64_t now = unix_now();
    credit(data, game.id, now > last_saved ? now - last_saved : 0);
    return end;
}

}  // namespace qm::session
