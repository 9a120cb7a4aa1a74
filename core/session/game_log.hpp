#pragma once
// The readers of a game's output: one per pipe, each cutting its pipe into
// lines, keeping every line in the instance's log buffer and sending new lines
// to the windows as "game-log" [instance id, [lines...]] at most every 100 ms.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/net/download_list.hpp"
#include "core/stop_signal.hpp"
#include "core/platform/process.hpp"
#include "core/session/log_buffer.hpp"
#include "core/store/json.hpp"

namespace qm::session {

inline constexpr std::size_t log_line_chars = 2000;
inline constexpr std::chrono::milliseconds log_batch_period{100};

// "" for the main game (session 0); "[Fenster <n + 1>] " for extra window n.
std::string log_line_prefix(std::uint32_t session);

// A fixed-period ticker whose first tick is due at its start; a late tick is
// not made up: the next one is due a full period after it.
class Ticker {
public:
    using Clock = std::chrono::steady_clock;
    Ticker(Clock::time_point start, Clock::duration period) : next_(start), period_(period) {}
    // Whether a tick is due at `now`; a due tick is taken.
    bool take(Clock::time_point now);
    Clock::time_point next() const { return next_; }

private:
    Clock::time_point next_;
    Clock::duration period_;
};

// The end of a game's output: each of its readers counts itself in before it
// starts and out once its pipe has ended, its last lines kept in the buffer
// and sent. The end of the game is reported once the readers are done, so
// that what the report tells of (the crash analysis over the buffer, the last
// lines in the console) is there to read.
class OutputEnd {
public:
    void reader_started();
    void reader_done();
    // Whether every reader counted in is done, waiting at most `limit`.
    bool wait(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int readers_ = 0;
};
using OutputEndHandle = std::shared_ptr<OutputEnd>;

// How long the end of a game waits for its output to end: a process the game
// started may hold the game's pipes open past its end, and the end is then
// reported without the rest.
inline constexpr std::chrono::milliseconds output_end_limit{2000};

class GameLogReader {
public:
    // Called with each kept line, without the window prefix, before it
    // enters the buffer (the record of played servers listens here). What it
    // throws is written to standard error; the line is kept all the same.
    using LineHook = std::function<void(std::string_view)>;

    GameLogReader(net::EventSink& sink, std::string instance_id, std::string prefix, LogBufferHandle buffer,
                  LineHook on_line = {});

    // Bytes of the pipe. False once a line was not valid UTF-8: the reader is
    // done then and takes nothing more.
    bool feed(std::string_view bytes);
    // The end of the stream: the bytes after the last "\n" form a last line,
    // then the batch goes out.
    void finish();
    // Sends the lines read since the last batch, when there are any.
    void flush();

    // Reads `pipe` until it ends or fails (or a line is not valid UTF-8),
    // sending a batch on every tick of `period`, and the rest at the end.
    // A notified `shutdown` (the launcher closing) ends the reading too, so
    // a game that keeps running never holds the launcher's exit.
    void run(platform::UniqueFd pipe, std::chrono::milliseconds period = log_batch_period,
             const StopSignal* shutdown = nullptr);

private:
    bool take_line(std::string_view line);
    bool shorten_carry();

    net::EventSink& sink_;
    std::string instance_id_;
    std::string prefix_;
    LogBufferHandle buffer_;
    LineHook on_line_;
    std::string carry_;    // a line that continues in the next read
    std::string scratch_;  // prefix + line, reused
    // The lines since the last batch went out; the newest log_buffer_lines
    // when the game writes faster than they can be sent.
    std::deque<std::string> batch_;
    bool broken_ = false;
};

}  // namespace qm::session
