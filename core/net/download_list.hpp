#pragma once
// Download lists and the "progress" event. A list first finds which files are
// already present, then fetches the rest with a bounded number of downloads
// in flight on the shared client's reused connections, and reports progress
// after each finished file. The first failure stops the others.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/download.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/json.hpp"

namespace qm::net {

// Where native events go: the window shell sends them to every window; tests
// record them. May be called from any thread, also from two at once.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, const json::Value& payload) = 0;
};

// The payload of "progress": {"stage", "done", "total"} in this order.
struct Progress {
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    json::Value to_json() const;
};

// The process-wide throttle of "progress": an event with 0 < done < total is
// dropped when the last event sent (any stage, any list) went out less than
// 100 ms before. Times are whole milliseconds since the first call.
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Whether the event may go out now; an admitted event becomes the last sent.
    bool admit(std::uint64_t done, std::uint64_t total);

    // How long until an intermediate event would be admitted (zero when it
    // would be now), on the throttle's own clock.
    std::chrono::milliseconds until_open();

    // Tests: a clock of their own, and a fresh start (next call is the first).
    void set_clock(Clock clock);
    void reset();

private:
    std::mutex mutex_;  // guards the clock and the start instant
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::atomic<std::uint64_t> last_sent_{0};

    std::uint64_t now_ms();  // whole milliseconds since the first call
};

ProgressThrottle& progress_throttle();

// Sends "progress" through the throttle; a failing sink is reported on
// standard error and otherwise ignored. False when the throttle dropped it.
bool emit_progress(EventSink& sink, std::string_view stage, std::uint64_t done, std::uint64_t total);

// The jobs whose present flag is false, in order.
std::vector<DownloadJob> pending_download_jobs(std::vector<std::pair<DownloadJob, bool>> checked);

// Runs present(i) for every i in [0, n), for checks that cost a stat each,
// and answers the results in order, one byte each: on the calling thread for
// a short list, in slices shared by a few threads for a long one. For callers
// that find present files before making a download job for each.
std::vector<unsigned char> check_each(std::size_t n, const std::function<bool(std::size_t)>& present);

// Checks every job for presence, then downloads the missing ones with at most
// max(parallel, 1) in flight. Emits (stage, 0, total), (stage, present, total),
// then one event per finished file through the throttle; the newest report the
// throttle dropped goes out once its window has passed, so a list that stalls
// still shows its true count. No final event after a failure. `found_before` files of the list were found present by the
// caller, who made no job for them: they count in the total and as present.
// Throws the first download error; a notified `stop` ends the list with
// "cancelled".
void download_list(EventSink& sink, const HttpClient& client, std::string_view stage, std::vector<DownloadJob> jobs,
                   unsigned parallel, StopSignal* stop = nullptr, std::uint64_t found_before = 0);

// download_list with the stage "pack".
void download_pack_files(EventSink& sink, const HttpClient& client, std::vector<DownloadJob> jobs, unsigned parallel,
                         StopSignal* stop = nullptr);

}  // namespace qm::net
