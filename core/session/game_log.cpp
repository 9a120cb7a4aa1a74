/*
 * Cuts a game's output pipe into lines and stops at the first line that is not valid UTF-8. Each
 * kept line is prefixed and cut to 2000 characters, then goes to an optional listener, to the
 * shared log buffer and to a batch that flush emits as "game-log". run polls with a timeout up to
 * the next Ticker tick, feeds each read, flushes on every tick and finishes at the end. An
 * unfinished line waits in carry_, and OutputEnd lets the game's end wait until every reader has
 * counted out.
 */
#include "core/session/game_log.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "core/error.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

// The most bytes `log_line_chars` characters can take.
constexpr std::size_t max_kept_bytes = log_line_chars * 4;
constexpr std::size_t read_buffer_bytes = 8192;
// A line longer than this is cut down while it is still being read: its
// shown beginning stays, the rest is only checked for valid UTF-8.
constexpr std::size_t carry_cap = 64 * 1024;

// Where the last character of `text` starts when its bytes are not all there yet.
std::size_t complete_end(std::string_view text) {
    std::size_t start = text.size();
    // Looks back over at most three bytes for the lead byte of the last character: an ending of
    // 0xE2 0x82 needs 3 bytes but has 2, so the end moves back two bytes.
    for (std::size_t back = 0; back < 3 && start > 0; ++back) {
        auto byte = static_cast<unsigned char>(text[--start]);
        if ((byte & 0xC0) != 0x80) {
            std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return text.size() - start < need ? start : text.size();
        }
    }
    return text.size();
}

}  // namespace

std::string log_line_prefix(std::uint32_t session) {
    if (session == 0) return {};
    // Session 1 gives "[Fenster 2] ".
    return "[Fenster " + std::to_string(session + 1) + "] ";
}

bool Ticker::take(Clock::time_point now) {
    if (now < next_) return false;
    next_ += period_;
    // With a period of 100 ms and a tick due at 1000, a take at 1050 sets 1100; a take at 1350
    // would set 1200, which is already past, so it sets 1450 instead.
    if (next_ <= now) next_ = now + period_;
    return true;
}

GameLogReader::GameLogReader(net::EventSink& sink, std::string instance_id, std::string prefix,
                             LogBufferHandle buffer, LineHook on_line)
    : sink_(sink),
      instance_id_(std::move(instance_id)),
      prefix_(std::move(prefix)),
      buffer_(std::move(buffer)),
      on_line_(std::move(on_line)) {}

bool GameLogReader::take_line(std::string_view line) {
    if (!store::is_valid_utf8(line)) {
        broken_ = true;
        return false;
    }
    std::string text;
    if (prefix_.empty()) {
        text = store::truncate_chars(line, log_line_chars);
    } else {
        // At most max_kept_bytes bytes are copied, enough for 2000 characters; the prefix counts
        // toward the limit.
        scratch_.assign(prefix_).append(line.substr(0, std::min(line.size(), max_kept_bytes)));
        text = store::truncate_chars(scratch_, log_line_chars);
    }
    if (on_line_) {
        // A listener that fails costs neither this line nor the ones after it.
        try {
            // The listener gets the cut text without the prefix.
            on_line_(std::string_view(text).substr(prefix_.size()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "game log: %s\n", error_text(e).c_str());
        }
    }
    buffer_->append(text);
    // A full batch drops its oldest line; the buffer keeps its own copy.
    if (batch_.size() >= log_buffer_lines) batch_.pop_front();
    batch_.push_back(std::move(text));
    return true;
}

bool GameLogReader::feed(std::string_view bytes) {
    if (broken_) return false;
    while (!bytes.empty()) {
        auto newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            carry_.append(bytes);
            // Past 64 KiB the carry is shortened; the result is false only when its complete bytes
            // are not valid UTF-8.
            return carry_.size() <= carry_cap || shorten_carry();
        }
        std::string_view line = bytes.substr(0, newline);
        bytes.remove_prefix(newline + 1);
        // The line then views carry_, which is why carry_ is cleared only after take_line is done
        // with it.
        if (!carry_.empty()) {
            carry_.append(line);
            line = carry_;
        }
        if (line.ends_with('\r')) line.remove_suffix(1);
        bool ok = take_line(line);
        carry_.clear();
        if (!ok) return false;
    }
    return true;
}

bool GameLogReader::shorten_carry() {
    // The bytes up to end are checked now, so they need not be kept; an incomplete last character
    // stays for the next read to complete.
    std::size_t end = complete_end(carry_);
    if (!store::is_valid_utf8(std::string_view(carry_).substr(0, end))) {
        broken_ = true;
        return false;
    }
    std::size_t kept = store::truncate_chars(carry_, log_line_chars).size();
    carry_.erase(kept, end - kept);  // what stays: the shown beginning and a cut-off character
    return true;
}

void GameLogReader::finish() {
    // A broken reader drops its last partial line.
    if (!broken_ && !carry_.empty()) take_line(carry_);
    carry_.clear();
    flush();
}

void GameLogReader::flush() {
    if (batch_.empty()) return;
    json::Value lines = json::Value::array();
    for (auto& line : batch_) lines.push_back(std::move(line));
    // The batch is emptied before the emit, so a failed emit loses those lines for the windows but
    // not for the buffer.
    batch_.clear();
    json::Value payload = json::Value::array();
    payload.push_back(instance_id_);
    payload.push_back(std::move(lines));
    try {
        sink_.emit("game-log", payload);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "game log: %s\n", error_text(e).c_str());
    }
}

void GameLogReader::run(platform::UniqueFd pipe, std::chrono::milliseconds period, const StopSignal* shutdown) {
    Ticker ticker(Ticker::Clock::now(), period);
    char chunk[read_buffer_bytes];
    for (;;) {
        if (shutdown && shutdown->stopped()) break;
        auto now = Ticker::Clock::now();
        if (ticker.take(now)) flush();
        // poll waits until the next tick, rounded up to whole milliseconds and never negative, so
        // a tick is not missed while the pipe is idle.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(ticker.next() - now).count();
        pollfd fd{pipe.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(wait, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t n = ::read(pipe.get(), chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes mean the pipe has ended.
        if (n <= 0 || !feed({chunk, static_cast<std::size_t>(n)})) break;
    }
    pipe.reset();  // the game is not held up by output nobody reads
    finish();
}

void OutputEnd::reader_started() {
    std::lock_guard lock(mutex_);
    ++readers_;
}

void OutputEnd::reader_done() {
    {
        std::lock_guard lock(mutex_);
        --readers_;
    }
    // The notify comes after the lock is released, so a woken waiter does not block on it.
    done_.notify_all();
}

bool OutputEnd::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // True when every counted reader is done within the limit; with no readers it returns true at
    // once.
    return done_.wait_for(lock, limit, [&] { return readers_ <= 0; });
}

}  // namespace qm::session
