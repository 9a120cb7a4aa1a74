#include "core/net/download_list.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "core/platform/platform.hpp"

namespace qm::net {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t presence_checks_at_once = 64;
constexpr std::uint64_t throttle_ms = 100;

// Metadata-only checks cost a stat each, a microsecond or two: a short list
// stays on the calling thread (below about 500 checks, starting threads eats
// what they save on a two-core machine); a long one is cut into slices that a
// few threads share, no more than the machine has idle cores for.
constexpr std::size_t spread_from = 512;
constexpr std::size_t metadata_slice = 64;
constexpr std::size_t metadata_threads = 8;

// Runs fn(i) for i in [0, n) on up to `width` threads, each taking the next i
// as it becomes free. With one thread that is the calling one; with more the
// caller only waits, since a busy caller keeps new threads from starting for
// milliseconds.
template <class F>
void run_bounded(std::size_t n, std::size_t width, F&& fn) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    width = std::min(n, width);
    if (width <= 1) return worker();
    std::vector<std::jthread> threads;
    try {
        for (std::size_t t = 0; t < width; ++t) threads.emplace_back(worker);
    } catch (const std::system_error& e) {
        // No more threads to be had: the caller takes a share itself.
        std::fprintf(stderr, "presence check: %s\n", e.what());
        worker();
    }
}

// Only a job with a SHA-1 and no size has its existing file hashed.
bool needs_hashing(const DownloadJob& job) { return !job.size && job.sha1; }

// Runs check(i) for i in [0, n), `metadata` of them metadata-only checks, and
// notes each result in present[i]: slice by slice, on a few threads when there
// are many such checks.
template <class F>
void check_in_slices(std::size_t n, std::size_t metadata, std::vector<unsigned char>& present, F&& check) {
    std::size_t width = 1;
    if (metadata >= spread_from) width = std::min<std::size_t>(metadata_threads, platform::spare_cores());
    const std::size_t slices = (n + metadata_slice - 1) / metadata_slice;
    run_bounded(slices, width, [&](std::size_t slice) {
        const std::size_t end = std::min(n, (slice + 1) * metadata_slice);
        for (std::size_t i = slice * metadata_slice; i < end; ++i) present[i] = check(i);
    });
}

// Whether each job's file is present, in the jobs' order. Jobs that need only
// metadata are checked first, slice by slice; those that must be hashed then
// run up to 64 at a time. One byte per job (not vector<bool>), as threads
// write neighbouring flags.
std::vector<unsigned char> check_presence(const std::vector<DownloadJob>& jobs) {
    std::vector<unsigned char> present(jobs.size());
    std::vector<std::size_t> hashed;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (needs_hashing(jobs[i])) hashed.push_back(i);

    check_in_slices(jobs.size(), jobs.size() - hashed.size(), present,
                    [&](std::size_t i) { return !needs_hashing(jobs[i]) && verify_existing_file(jobs[i]); });
    run_bounded(hashed.size(), presence_checks_at_once,
                [&](std::size_t i) { present[hashed[i]] = verify_existing_file(jobs[hashed[i]]); });
    return present;
}

}  // namespace

json::Value Progress::to_json() const {
    json::Value v = json::Value::object();
    v["stage"] = stage;
    v["done"] = done;
    v["total"] = total;
    return v;
}

std::uint64_t ProgressThrottle::now_ms() {
    std::lock_guard lock(mutex_);
    auto t = clock_();
    if (!start_) start_ = t;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - *start_).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool ProgressThrottle::admit(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t now = now_ms();
    if (done > 0 && done < total) {
        std::uint64_t last = last_sent_.load(std::memory_order_relaxed);
        if (now < last + throttle_ms) return false;
    }
    last_sent_.store(now, std::memory_order_relaxed);
    return true;
}

std::chrono::milliseconds ProgressThrottle::until_open() {
    const std::uint64_t now = now_ms();
    const std::uint64_t open = last_sent_.load(std::memory_order_relaxed) + throttle_ms;
    return std::chrono::milliseconds(now < open ? open - now : 0);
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

bool emit_progress(EventSink& sink, std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (!progress_throttle().admit(done, total)) return false;
    try {
        sink.emit("progress", Progress{std::string(stage), done, total}.to_json());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "progress: %s\n", e.what());
    }
    return true;
}

std::vector<DownloadJob> pending_download_jobs(std::vector<std::pair<DownloadJob, bool>> checked) {
    std::vector<DownloadJob> pending;
    for (auto& [job, present] : checked)
        if (!present) pending.push_back(std::move(job));
    return pending;
}

std::vector<unsigned char> check_each(std::size_t n, const std::function<bool(std::size_t)>& present) {
    std::vector<unsigned char> out(n);
    check_in_slices(n, n, out, present);
    return out;
}

void download_list(EventSink& sink, const HttpClient& client, std::string_view stage, std::vector<DownloadJob> jobs,
                   unsigned parallel, StopSignal* stop, std::uint64_t found_before) {
    const std::uint64_t total = found_before + jobs.size();
    emit_progress(sink, stage, 0, total);
    const std::vector<unsigned char> found = check_presence(jobs);
    const std::uint64_t present = found_before + std::count(found.begin(), found.end(), 1);
    // The missing jobs in order (what pending_download_jobs keeps), taken
    // straight from the flags rather than through a paired copy of the list.
    std::vector<DownloadJob> pending;
    pending.reserve(total - present);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (!found[i]) pending.push_back(std::move(jobs[i]));
    const bool present_sent = emit_progress(sink, stage, present, total);
    if (pending.empty()) return;

    // The first failure (or the caller's stop) halts every transfer in flight.
    StopSignal halt;
    std::mutex mutex;
    std::condition_variable finished;
    std::uint64_t done = present;
    std::size_t next = 0, running = 0;
    std::optional<Error> first_error;
    // The newest count the throttle dropped: this thread sends it once the
    // throttle's window has passed, unless a later report went out first.
    std::optional<std::uint64_t> unsent;
    if (!present_sent) unsent = present;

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
                if (emit_progress(sink, stage, done, total)) unsent.reset();
                else unsent = done;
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
            auto wait = 50ms;
            if (unsent) wait = std::clamp(progress_throttle().until_open(), 1ms, wait);
            finished.wait_for(lock, wait);
            // A stop that comes after the last job ended changes nothing.
            if (running > 0 && stop && stop->stopped() && !halt.stopped()) {
                if (!first_error) first_error = Error(std::string(cancelled_text));
                halt.notify();
            }
            if (unsent && running > 0 && !halt.stopped() && emit_progress(sink, stage, *unsent, total)) unsent.reset();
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
