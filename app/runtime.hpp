#pragma once
// The launcher's task runtime: plain threads, no coroutines.
//
// - `TaskPool` runs command bodies and background tasks. Command bodies block
//   (file work, downloads, native dialogs, waiting for a game), so the pool
//   starts a new thread whenever every thread is busy, up to its limit; only
//   beyond that do tasks queue.
// - `Watch<T>` is a value with a version: writers set or modify it, a follower
//   waits for the next change.
// - `Runtime` owns the pool and the shutdown signal. Shutting the runtime down
//   is not stopping: it wakes long waits so their tasks can end without
//   touching what they watch (a running game keeps running and is found again
//   at the next start), lets every queued task run and joins the threads.
//   Work that lasts as long as a game (its output readers, its watcher) runs
//   on threads of its own instead, so a full pool never holds a game up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/stop_signal.hpp"

namespace qm::app {

class TaskPool {
public:
    // Enough for many blocking command bodies at once.
    static constexpr std::size_t default_max_threads = 64;

    explicit TaskPool(std::size_t max_threads = default_max_threads);
    // close_and_join().
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; it runs on a pool thread. Either the task is queued or
    // this throws (no thread could be started for it, or the pool is closing).
    // An exception leaving a task is written to standard error.
    void spawn(std::function<void()> task);

    std::size_t max_threads() const noexcept { return max_threads_; }
    // Threads started so far.
    std::size_t thread_count() const;

    // Takes no further task, runs what is queued and joins every thread.
    // Idempotent. A pool thread that calls it is not waited for.
    void close_and_join();

private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool closing_ = false;
};

// A watched value. Every set or modify advances the version, even when the
// value stays the same, and wakes the followers.
template <class T>
class Watch {
public:
    explicit Watch(T initial = T{}) : value_(std::move(initial)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The value with its version, for a follower to mark what it has seen.
    std::pair<T, std::uint64_t> snapshot() const {
        std::lock_guard lock(mutex_);
        return {value_, version_};
    }
    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }

    void set(T value) {
        modify([&](T& v) { v = std::move(value); });
    }
    // Changes the value in place under the lock; keep `change` short.
    template <class F>
    void modify(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change(value_);
            ++version_;
        }
        changed_.notify_all();
    }

    // Waits until the version differs from `seen`, the watch is closed or
    // `limit` passed. True when there is a new version (then `seen` is
    // updated to it).
    template <class Rep, class Period>
    bool wait_for_change(std::uint64_t& seen, std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return version_ != seen || closed_; });
        if (version_ == seen) return false;
        seen = version_;
        return true;
    }

    // No writer is left: wakes every follower for good.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    T value_;
    std::uint64_t version_ = 0;
    bool closed_ = false;
};

class Runtime {
public:
    explicit Runtime(std::size_t max_threads = TaskPool::default_max_threads) : pool_(max_threads) {}
    // Shuts down: see shut_down().
    ~Runtime() { shut_down(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task) { pool_.spawn(std::move(task)); }

    // Runs `task` on a thread of its own, outside the pool. Such a task must
    // end soon after the shutdown signal: shut_down() joins it. Throws when
    // no thread can be started or the runtime is shutting down.
    void spawn_thread(std::function<void()> task);

    // Runs `task` on the pool after `delay`, unless `stop` is notified or the
    // runtime shuts down first. Without a stop signal only the shutdown cuts
    // the wait short.
    void after(std::chrono::milliseconds delay, std::function<void()> task, StopHandle stop = nullptr);

    // Sleeps for `d` on `stop`, waking early at shutdown too. True when the
    // sleep was cut short (by either).
    bool sleep_for(std::chrono::milliseconds d, StopSignal* stop = nullptr) const;

    // Notified once when the runtime shuts down. Long waits look at it; it is
    // never a reason to stop a game.
    const StopSignal& shutdown_signal() const noexcept { return *shutdown_; }
    bool shutting_down() const { return shutdown_->stopped(); }

    // Notifies the shutdown signal, lets queued tasks run and joins the pool.
    // Idempotent.
    void shut_down();

    const TaskPool& pool() const noexcept { return pool_; }

private:
    struct OwnThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    StopHandle shutdown_ = make_stop_signal();
    TaskPool pool_;
    std::mutex threads_mutex_;
    std::vector<OwnThread> threads_;
    bool threads_closed_ = false;
};

}  // namespace qm::app
