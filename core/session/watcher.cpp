/*
 * watch_game alternates two steps: on each tick it credits play time, and between ticks it waits
 * on the child until the next tick is due, or for at most 250 ms when a shutdown signal is given.
 * A tick adds the whole seconds since the start that are not yet counted. When a pid is set, it
 * then rewrites the running record with the current wall-clock time. An exit, a failed wait or a
 * session stop ends the loop with a last credit. A shutdown detaches the child and returns
 * nothing, uncredited. remove_running_record deletes the record, in one form only while it still
 * names the expected game. report_game_end sends the end events.
 */
#include "core/session/watcher.hpp"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/session/crash.hpp"
#include "core/session/game_log.hpp"
#include "core/session/running.hpp"
#include "core/store/instance.hpp"
#include "core/store/named_lock.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a watcher looks at the shutdown signal.
constexpr std::chrono::milliseconds shutdown_poll = 250ms;

}  // namespace

std::optional<GameEnd> watch_game(const fs::path& data, WatchedGame game, const StopSignal* shutdown,
                                  const WatchTiming& timing) {
    const Clock::time_point start = timing.now();
    Ticker ticker(start, timing.period);
    ticker.take(start);  // the first tick is the start itself
    std::uint64_t counted = 0;
    // Seconds of a failed save are not added again later.
    auto credit = [&] {
        // Whole seconds since the start, truncated: 125.9 s after the start with 60 counted adds
        // 65.
        const auto s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timing.now() - start).count());
        if (s <= counted) return;
        try {
            store::update_instance(data, game.instance_id, s - counted);
        } catch (const std::exception& e) {
            std::cerr << "play time: " << e.what() << "\n";
        }
        counted = s;
    };

    GameEnd end;
    while (true) {
        const Clock::time_point now = timing.now();
        if (ticker.take(now)) {
            credit();
            if (game.pid != 0) {
                try {
                    // Written after the credit, so the record's last_saved never runs ahead of the
                    // time just added.
                    write_running(data, game.instance_id, RunState{game.pid, game.started, store::now_secs()});
                } catch (const std::exception& e) {
                    std::cerr << "running record: " << e.what() << "\n";
                }
            }
            continue;
        }
        // Rounded up, so the wait does not end a fraction early and loop without sleeping: 1.2 ms
        // becomes 2 ms.
        auto limit = std::chrono::ceil<std::chrono::milliseconds>(ticker.next() - now);
        if (shutdown) limit = std::min(limit, shutdown_poll);
        // The session's stop signal is passed in so that a stop cuts the wait short.
        if (auto status = game.child.wait({.stop = game.stop.get(), .time_limit = limit})) {
            end.exit_code = *status;
            break;
        }
        if (game.child.reaped()) break;  // the wait failed: no exit code
        if (game.stop->stopped()) {
            game.child.kill_and_wait();
            end.killed = true;
            break;
        }
        if (shutdown && shutdown->stopped()) {
            // The game keeps running, gets no final credit, and its record is left for the next
            // start.
            std::move(game.child).detach();
            return std::nullopt;
        }
    }
    // Credits the last partial period: ending 90 s after the start with 60 counted adds 30.
    credit();
    return end;
}

void remove_running_record(const fs::path& data, std::string_view id) {
    if (!store::is_valid_id(id)) return;
    std::error_code ec;
    fs::remove(running_json_path(data, id), ec);
}

void remove_running_record(const fs::path& data, std::string_view id, const RunState& expected) {
    if (!store::is_valid_id(id)) return;
    // The end of a game goes on whatever fails here; a record left behind is
    // judged again by the next start of the launcher.
    try {
        // Held until the end of the block, so a newer game's record cannot be written between the
        // comparison and the removal.
        const store::FileLock lock(running_lock_file(data, id));
        const fs::path record = running_json_path(data, id);
        std::error_code ec;
        if (fs::symlink_status(record, ec).type() == fs::file_type::not_found) return;
        const RunState found = read_running(data, id);
        // last_saved is not compared, because each refresh changes it.
        if (found.pid != expected.pid || found.started != expected.started) return;  // a newer game's
        // remove returns false without an error when the file is already gone; only a real error
        // is raised.
        if (!fs::remove(record, ec) && ec) throw os_error(ec.value());
    } catch (const std::exception& e) {
        std::cerr << "running record: " << id << ": " << error_text(e) << "\n";
    }
}

void report_game_end(net::EventSink& sink, const std::string& id, const GameEnd& end, const LogBufferHandle& buffer) {
    json::Value code = end.exit_code ? json::Value(*end.exit_code) : json::Value(nullptr);
    sink.emit("game-exited", json::Value::array({id, code}));
    // No analysis after a stop, an exit code of 0, or without a buffer. A failed wait has no exit
    // code and is still analysed.
    if (end.killed || end.exit_code == 0 || !buffer) return;
    if (auto hint = analyze_crash(buffer->snapshot(), end.exit_code))
        sink.emit("game-crashed", json::Value::array({id, hint->to_json()}));
}

}  // namespace qm::session
