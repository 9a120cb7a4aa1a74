#pragma once
// The stop signal: a shared one-permit notification. notify() wakes one
// waiter or, when none waits, makes the next wait return at once. Work that
// polls (a transfer's progress callback, a child-process loop, a sleep) looks
// at stopped(), which stays true once notified.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qm {

class StopSignal {
public:
    void notify() {
        {
            std::lock_guard lock(mutex_);
            permit_ = true;
            stopped_ = true;
        }
        cv_.notify_all();
    }

    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Blocks until notified; consumes the permit.
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return permit_; });
        permit_ = false;
    }

    // Like wait() with a limit; true when the permit was taken.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return permit_; })) return false;
        permit_ = false;
        return true;
    }

    // Sleeps for `d` unless stopped; true when the sleep was cut short.
    template <class Rep, class Period>
    bool sleep_for(std::chrono::duration<Rep, Period> d) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, d, [&] { return stopped_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool permit_ = false;
    bool stopped_ = false;
};

using StopHandle = std::shared_ptr<StopSignal>;

inline StopHandle make_stop_signal() { return std::make_shared<StopSignal>(); }

}  // namespace qm
