/*
 * Tests the reattach path for a game found running at start-up. estimate_game_end guesses when an
 * unseen game ended from the modification time of options.txt. game_process and game_process_alive
 * decide whether a pid is still the recorded game. watch_reattached_game credits playtime from the
 * running record's last_saved mark while the game lives. Clocks are injected through unix_now so
 * credited seconds can be traced exactly, and a follow lock held elsewhere blocks crediting until
 * its holder dies.
 */
#include "core/session/reattach.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <thread>

#include <utime.h>

#include "core/platform/process.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "support/lock_attempts.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

using namespace std::chrono_literals;

class ReattachTest : public test::DataDirTest {
protected:
    ReattachTest() : id(store::new_instance(root(), "Pack", "1.20.1", store::Loader::vanilla, {}, {}).id) {}

    // Sets both the access and modification times of options.txt to `when`, the time
    // estimate_game_end reads.
    void options_written_at(std::time_t when) {
        const fs::path options = store::instance_game_dir(root(), id) / "options.txt";
        test::write_text(options, "fov:1\n");
        utimbuf t{when, when};
        ASSERT_EQ(::utime(options.c_str(), &t), 0);
    }
    // A long-running process whose program path holds "java", as a game's does.
    platform::Child javaish() {
        // A copy of sleep in a folder named javaish puts "java" in the program path, and the
        // program keeps running for a long time.
        fs::create_directories(home() / "javaish");
        fs::copy_file(*platform::find_in_path("sleep"), home() / "javaish" / "sleep",
                      fs::copy_options::overwrite_existing);
        platform::Child child = platform::Child::spawn({.program = home() / "javaish" / "sleep", .args = {"1000"}});
        // Waits until the process is seen running the copied program, so later checks do not see
        // the process that spawned it.
        EXPECT_TRUE(test::eventually([&] {
            auto info = platform::query_process(child.pid());
            return info && info->exe.filename() == "sleep";
        }));
        return child;
    }
    std::uint64_t playtime() { return store::load_instance(root(), id).playtime_secs; }
    // `game` as the start-up scan finds it running, its record written with
    // `last_saved`; the recorded start stays 1000.
    RunningGame found_running(const platform::Child& game, std::uint64_t last_saved) {
        const auto pid = static_cast<std::uint32_t>(game.pid());
        // The identity is taken from the live process; the test fails here if the pid is not taken
        // for a game.
        auto identity = game_process(pid, store::now_secs());
        EXPECT_TRUE(identity);
        const RunState state{pid, 1000, last_saved};
        write_running(root(), id, state);
        return {id, state, identity.has_value(), identity};
    }

    std::string id;
};

TEST_F(ReattachTest, AnUnseenEndIsEstimatedFromTheOptionsFile) {
    const RunState state{4242, 900, 1000};
    // Without options.txt the end falls back to the last save, 1000.
    EXPECT_EQ(estimate_game_end(root(), id, state, 2000), 1000u);  // no options.txt
    struct Case {
        std::time_t modified;
        std::uint64_t now;
        std::uint64_t end;
    } cases[] = {{1600, 2000, 1600}, {3000, 2000, 2000}, {500, 2000, 1000}, {1600, 900, 1000}};
    for (const auto& c : cases) {
        options_written_at(c.modified);
        EXPECT_EQ(estimate_game_end(root(), id, state, c.now), c.end) << c.modified << " " << c.now;
    }

    options_written_at(1600);
    write_running(root(), id, state);  // as the scan found it
    StopSignal stop;
    FollowLock follow;
    // For a game recorded as not alive, the end is estimated at 1600 and 1600 - 1000 = 600 seconds
    // are credited, with no exit code and no kill.
    auto end = watch_reattached_game(root(), {id, state, false, std::nullopt}, stop, follow, nullptr,
                                     {.unix_now = [] { return std::uint64_t{2000}; }});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exit_code, std::nullopt);
    EXPECT_FALSE(end->killed);
    EXPECT_EQ(playtime(), 600u);
}

TEST_F(ReattachTest, OnlyAJavaProgramStartedNearTheRecordedTimeIsTheGame) {
    platform::Child game = javaish();
    const auto pid = static_cast<std::uint32_t>(game.pid());
    const auto started = static_cast<std::uint64_t>(platform::query_process(pid)->started);
    // Start times up to 115 seconds off either way match; 200 seconds off does not.
    for (std::int64_t offset : {0, 90, -90, 115}) EXPECT_TRUE(game_process_alive(pid, started + offset)) << offset;
    for (std::int64_t offset : {200, -200}) EXPECT_FALSE(game_process_alive(pid, started + offset)) << offset;

    platform::Child plain = platform::Child::spawn({.program = "sleep", .args = {"1000"}});
    ASSERT_TRUE(test::eventually([&] { return platform::query_process(plain.pid()).has_value(); }));
    // A sleep run from the PATH has no "java" in its path, so it is not the game even at the
    // matching start time.
    EXPECT_FALSE(game_process_alive(static_cast<std::uint32_t>(plain.pid()), started));
    // Pids 0 and 1, the largest 32-bit value and one past the platform's pid_max are never taken
    // for a game.
    for (std::uint32_t bad : {0u, 1u, 4294967295u, static_cast<std::uint32_t>(platform::pid_max()) + 1})
        EXPECT_FALSE(game_process(bad, started)) << bad;
    // A pid above INT_MAX cannot be signalled.
    EXPECT_FALSE(platform::signallable_pid(static_cast<std::int64_t>(INT_MAX) + 1));
}

TEST_F(ReattachTest, ARunningGameIsCreditedOnTheClockAndKilledOnAStop) {
    platform::Child game = javaish();
    const RunningGame found = found_running(game, 1000);
    ASSERT_TRUE(found.alive);

    std::atomic<std::uint64_t> clock{4600};  // an hour after the last save
    StopSignal stop;
    FollowLock follow;
    std::optional<GameEnd> end;
    std::thread watcher([&] {
        end = watch_reattached_game(root(), found, stop, follow, nullptr,
                                    {.poll = 10ms, .unix_now = [&] { return clock.load(); }});
    });
    // The first tick credits 4600 - 1000 = 3600 seconds and moves last_saved to 4600.
    ASSERT_TRUE(test::eventually([&] { return read_running(root(), id).last_saved == 4600; }));
    EXPECT_EQ(playtime(), 3600u);
    clock = 4665;
    ASSERT_TRUE(test::eventually([&] { return read_running(root(), id).last_saved == 4665; }));
    // The next tick credits only the 65 seconds since the last mark.
    EXPECT_EQ(playtime(), 3665u);

    clock = 4670;
    stop.notify();
    watcher.join();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->killed);
    EXPECT_EQ(end->exit_code, std::nullopt);
    // 137 is the usual status of a process killed by signal 9.
    EXPECT_EQ(game.wait({nullptr, 10s}), 137);
    // The stop at 4670 credits the last 5 seconds before the kill.
    EXPECT_EQ(playtime(), 3670u);
}

// Another launcher follows the game (here a process that holds the follow
// lock): this one credits nothing and writes no record until that one dies,
// then takes over from the record's mark.
TEST_F(ReattachTest, AGameAnotherLauncherFollowsIsTakenOverWhenThatOneDies) {
    platform::Child game = javaish();
    const RunningGame found = found_running(game, 1000);
    ASSERT_TRUE(found.alive);
    platform::Child other =
        platform::Child::spawn({.program = "flock", .args = {follow_lock_file(root(), id).string(), "sleep", "1000"}});
    ASSERT_TRUE(
        test::eventually([&] { return FollowLock().try_take(root(), id) == FollowLock::Outcome::held_elsewhere; }));
    write_running(root(), id, {found.state.pid, 1000, 1060});  // that one's credit since the scan

    const test::LockAttempts attempts(follow_lock_file(root(), id));
    StopSignal stop;
    FollowLock follow;
    std::optional<GameEnd> end;
    std::thread watcher([&] {
        end = watch_reattached_game(root(), found, stop, follow, nullptr,
                                    {.poll = 10ms, .unix_now = [] { return std::uint64_t{4600}; }});
    });
    ASSERT_TRUE(test::eventually([&] { return attempts.count() >= 3; }));  // its start and two polls
    // While the lock is held elsewhere nothing is credited, and the record keeps the other
    // holder's 1060.
    EXPECT_EQ(playtime(), 0u);
    EXPECT_EQ(read_running(root(), id).last_saved, 1060u);

    other.kill_and_wait();
    ASSERT_TRUE(test::eventually([&] { return read_running(root(), id).last_saved == 4600; }));
    // After taking over, credit runs from the record's 1060, not the scan's 1000: 4600 - 1060 =
    // 3540.
    EXPECT_EQ(playtime(), 3540u);
    EXPECT_TRUE(follow.taken());
    stop.notify();
    watcher.join();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->killed);
    // This watch ended as the follower, so the end is not marked as followed elsewhere.
    EXPECT_FALSE(end->followed_elsewhere);
    // The kill adds nothing, since the clock stays at 4600.
    EXPECT_EQ(playtime(), 3540u);
}

// Where the follow lock cannot be had for another reason than another
// holder, the game is followed as without it.
TEST_F(ReattachTest, AGameIsFollowedWhereNoFollowLockCanBeHad) {
    platform::Child game = javaish();
    std::uint64_t credited = 0;
    // ENOLCK: no lock manager; EBADF: NFSv4 on a descriptor that cannot
    // write; 0 with a folder in the lock file's place: no file to lock.
    for (int error : {ENOLCK, EBADF, 0}) {
        SCOPED_TRACE(error);
        if (error == 0) {
            fs::remove(follow_lock_file(root(), id));
            fs::create_directories(follow_lock_file(root(), id));
        }
        const test::LockAttempts attempts(follow_lock_file(root(), id), error);
        // Rewriting the record with last_saved 1000 makes each case credit from the same mark.
        const RunningGame found = found_running(game, 1000);
        ASSERT_TRUE(found.alive);
        StopSignal stop, shutdown;
        FollowLock follow;
        auto done = std::async(std::launch::async, [&] {
            return watch_reattached_game(root(), found, stop, follow, &shutdown,
                                         {.poll = 10ms, .unix_now = [] { return std::uint64_t{1100}; }});
        });
        const bool saved = test::eventually([&] { return read_running(root(), id).last_saved == 1100; });
        // The shutdown signal ends the watch without an end, unlike stop, and leaves the game
        // running.
        shutdown.notify();  // the game runs on for the next case
        EXPECT_EQ(done.get(), std::nullopt);
        ASSERT_TRUE(saved);
        // Each case credits 1100 - 1000 = 100 seconds, so the total grows by 100 per case.
        EXPECT_EQ(playtime(), credited += 100);
        // No lock was taken, yet the game was still followed and credited.
        EXPECT_FALSE(follow.taken());
    }
}

}  // namespace
}  // namespace qm::session
