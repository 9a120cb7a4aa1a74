#include "core/net/download_list.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <thread>

namespace qm::net {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t presence_checks_at_once = 64;
constexpr std::uint64_t throttle_ms = 100;

// Runs fn(i) for i in [0, n) on up to `width` threads, in order of i.
template <class F>
void run_bounded(std::size_t n, std::size_t width, F&& fn) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < std::min(n, width); ++t) threads.emplace_back(worker);
    worker();
}

// Presence of every job. Jobs that need only metadata are checked right here
// (a stat each); those that must be hashed are checked up to 64 at a time.
std::vector<std::pair<DownloadJob, bool>> check_presence(std::vector<DownloadJob> jobs) {
    std::vector<std::pair<DownloadJob, bool>> checked;
    checked.reserve(jobs.size());
    std::vector<DownloadJob> hashed;
    for (auto& job : jobs) {
        if (!job.size && job.sha1) {
            hashed.push_back(std::move(job));
        } else {
            bool present = verify_existing_file(job);
            checked.emplace_back(std::move(job), present);
        }
    }
    std::mutex mutex;
    run_bounded(hashed.size(), presence_checks_at_once, [&](std::size_t i) {
        bool present = verify_existing_file(hashed[i]);
        std::lock_guard lock(mutex);
        checked.emplace_back(std::move(hashed[i]), present);
    });
    return checked;
}

}  // namespace

json::Value Progress::to_json() const {
    json::Value v = json::Value::object();
    v["stage"] = stage;
    v["done"] = done;
    v["total"] = total;
    return v;
}

bool ProgressThrottle::admit(std::uint64_t done, std::uint64_t total) {
    std::uint64_t now;
    {
        std::lock_guard lock(mutex_);
        auto t = clock_();
        if (!start_) start_ = t;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - *start_).count();
        now = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
    if (done > 0 && done < total) {
        std::uint64_t last = last_sent_.load(std::memory_order_relaxed);
        if (now < last + throttle_ms) return false;
    }
    last_sent_.store(now, std::memory_order_relaxed);
    return true;
}

void ProgressThrottle::set_clock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void ProgressThrottle::reset() {
    std::lock_guard lock(mutex_);
    start_.reset();
    last_sent_.store(0, std::memory_order_relaxed);
}

ProgressThrottle& progress_throttle() {
    static ProgressThrottle throttle;
    return throttle;
}

void emit_progress(EventSink& sink, std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (!progress_throttle().admit(done, total)) return;
    try {
        sink.emit("progress", Progress{std::string(stage), done, total}.to_json());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "progress: %s\n", e.what());
    }
}

std::vector<DownloadJob> pending_download_jobs(std::vector<std::pair<DownloadJob, bool>> checked) {
    std::vector<DownloadJob> pending;
    for (auto& [job, present] : checked)
        if (!present) pending.push_back(std::move(job));
    return pending;
}

void download_list(EventSink& sink, const HttpClient& client, std::string_view stage, std::vector<DownloadJob> jobs,
                   unsigned parallel, StopSignal* stop) {
    const std::uint64_t total = jobs.size();
    emit_progress(sink, stage, 0, total);
    auto checked = check_presence(std::move(jobs));
    const std::uint64_t present = total - std::count_if(checked.begin(), checked.end(),
                                                        [](const auto& c) { return !c.second; });
    std::vector<DownloadJob> pending = pending_download_jobs(std::move(checked));
    emit_progress(sink, stage, present, total);
    if (pending.empty()) return;

    // The first failure (or the caller's stop) halts every transfer in flight.
    StopSignal halt;
    std::mutex mutex;
    std::condition_variable finished;
    std::uint64_t done = present;
    std::size_t next = 0, running = 0;
    std::optional<Error> first_error;

    auto worker = [&] {
        std::unique_lock lock(mutex);
        while (next < pending.size() && !halt.stopped()) {
            const DownloadJob& job = pending[next++];
            lock.unlock();
            std::optional<Error> error;
            try {
                download_verified(client, job, &halt);
            } catch (Error& e) {
                error = std::move(e);
            } catch (const std::exception& e) {
                error = download_context(Error(e.what()), job);
            }
            lock.lock();
            if (error) {
                if (!first_error && !halt.stopped()) first_error = std::move(error);
                halt.notify();
            } else if (!halt.stopped()) {
                ++done;
                emit_progress(sink, stage, done, total);
            }
        }
        --running;
        finished.notify_all();
    };

    const std::size_t width = std::min<std::size_t>(std::max(parallel, 1u), pending.size());
    std::vector<std::jthread> threads;
    running = width;
    for (std::size_t i = 0; i < width; ++i) threads.emplace_back(worker);
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, 50ms);
            if (stop && stop->stopped() && !halt.stopped()) {
                if (!first_error) first_error = Error(std::string(cancelled_text));
                halt.notify();
            }
        }
    }
    threads.clear();
    if (first_error) throw *first_error;
}

void download_pack_files(EventSink& sink, const HttpClient& client, std::vector<DownloadJob> jobs, unsigned parallel,
                         StopSignal* stop) {
    download_list(sink, client, "pack", std::move(jobs), parallel, stop);
}

}  // namespace qm::net
