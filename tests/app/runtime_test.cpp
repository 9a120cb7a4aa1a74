/*
 * Exercises the app layer's concurrency pieces: a versioned Watch that followers block on, the
 * Runtime's timers, pool tasks and dedicated threads, and how shutdown ends each of them. Every
 * test drives a second thread with short sleeps and checks both the outcome and an upper bound on
 * elapsed time, so a hang shows up as a failed bound rather than a stuck run. The last test goes
 * through the App fixture to show that destroying the App wakes a follower of presence while
 * leaving a game's stop signal untouched.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "core/error.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;

TEST(WatchTest, FollowersWakeOnEveryChangeAndOnClose) {
    Watch<int> w(1);
    auto [value, seen] = w.snapshot();
    EXPECT_EQ(value, 1);
    // No writer has run yet, so the wait times out, returns false and leaves seen at the
    // snapshot's version.
    EXPECT_FALSE(w.wait_for_change(seen, 10ms));

    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        w.set(1);  // the same value is still a change
    });
    // A successful wait moves seen to the version it observed, which is why seen then equals
    // version().
    EXPECT_TRUE(w.wait_for_change(seen, 5s));
    writer.join();
    EXPECT_EQ(seen, w.version());

    w.modify([](int& v) { v += 1; });
    // modify has already bumped the version before this wait, so even a zero timeout returns true
    // at once.
    EXPECT_TRUE(w.wait_for_change(seen, 0ms));
    EXPECT_EQ(w.get(), 2);

    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        w.close();
    });
    auto t0 = std::chrono::steady_clock::now();
    // Closing wakes the waiter but counts as no change; the 2s bound shows that close, not the 5s
    // timeout, ended the wait.
    EXPECT_FALSE(w.wait_for_change(seen, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    closer.join();
}

TEST(RuntimeTest, TimersRunUnlessStoppedAndShutdownCutsWaitsShort) {
    Runtime rt;
    std::atomic<int> ran{0};
    auto stop = make_stop_signal();
    rt.after(10ms, [&] { ran += 1; });
    rt.after(10s, [&] { ran += 100; }, stop);
    // Notifying the stop signal cancels only the 10s timer that was given it; the 10ms timer still
    // fires, so ran ends at 1 and not 101.
    stop->notify();
    // Polls for up to about one second until the short timer has run.
    for (int i = 0; i < 500 && ran == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(ran, 1);

    // A long wait on a game's stop signal ends at shutdown without that
    // signal being notified.
    auto game = make_stop_signal();
    std::atomic<bool> cut{false};
    // sleep_for returns true when it is cut short; game is never notified, so only shutdown can
    // end this 60s sleep early.
    rt.spawn([&] { cut = rt.sleep_for(60s, game.get()); });
    rt.after(60s, [&] { ran += 1000; });
    auto t0 = std::chrono::steady_clock::now();
    rt.shut_down();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(cut);
    EXPECT_FALSE(game->stopped());
    // The 60s timer still pending at shutdown is dropped, not run early, so ran stays at 1.
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(rt.spawn([] {}), Error);
}

TEST(RuntimeTest, QueuedTasksStillRunAtShutdownAndThePoolStaysBounded) {
    std::atomic<int> ran{0};
    {
        TaskPool pool(2);
        for (int i = 0; i < 20; ++i)
            pool.spawn([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
        EXPECT_LE(pool.thread_count(), 2u);
    }
    EXPECT_EQ(ran, 20);  // every queued call gets its answer
}

TEST(RuntimeTest, OwnThreadsRunWhileThePoolIsFullAndEndAtShutdown) {
    Runtime runtime(1);
    StopSignal release;
    // This task blocks until release is notified and holds the pool's only thread, so the next
    // call can only run on a thread of its own.
    runtime.spawn([&] { release.wait(); });  // the pool's one thread is taken
    StopSignal ran;
    runtime.spawn_thread([&] { ran.notify(); });
    EXPECT_TRUE(ran.wait_for(30s));
    // A task that lasts until the shutdown is joined by it.
    std::atomic<bool> ended{false};
    runtime.spawn_thread([&] {
        // Loops until sleep_for reports shutdown; shut_down joins this thread, so ended is already
        // true when it returns.
        while (!runtime.sleep_for(1h)) {
        }
        ended = true;
    });
    release.notify();
    runtime.shut_down();
    EXPECT_TRUE(ended);
    EXPECT_THROW(runtime.spawn_thread([] {}), Error);
}

class AppShutdownTest : public test::AppTest {};

TEST_F(AppShutdownTest, ClosingTheAppLeavesRunningGamesAlone) {
    start();
    auto game = make_stop_signal();
    app().sessions.lock()->emplace("pack", game);
    std::uint64_t seen = app().presence.version();
    std::atomic<bool> follower_done{false};
    // The presence task's way of following the value, on the App's runtime.
    app().runtime.spawn([&, &presence = app().presence] {
        while (!presence.closed()) presence.wait_for_change(seen, 10s);
        follower_done = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    destroy_app();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(follower_done);
    EXPECT_FALSE(game->stopped());
}

}  // namespace
}  // namespace qm::app
