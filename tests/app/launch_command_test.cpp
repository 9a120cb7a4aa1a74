/*
 * Runs a real test game through the launch_instance command and watches the events the recording
 * shell captures, the session map, running.json and the game's process. The fixture starts the
 * app, prepares launching and a signed-in player, and opens the main window. instance() saves a
 * vanilla instance whose JVM arguments the test game reads. Tests then launch the game, stop it or
 * let it end, and check the order of game-started, game-exited, game-crashed and extra-* events,
 * the window calls, and that the session and lock are gone by the time the end is announced. Sinks
 * set with on_emit are cleared before the locals they capture go away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/session/running.hpp"
#include "core/store/instance.hpp"
#include "support/process_util.hpp"
#include "support/recording_shell.hpp"
#include "support/test_game.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;
using test::call;

class LaunchCommandTest : public test::AppTest {
protected:
    // start() comes first because the preparation writes into the app's login cache and settings;
    // the window labelled "main" is the one the after-start actions minimize and restore.
    LaunchCommandTest() {
        start();
        test::prepare_test_launch(root(), *app().login_cache, *app().settings.lock());
        shell.open_window({.label = "main"});
    }

    // Each call makes a new vanilla instance named "Game" at the test game's version; the JVM args
    // are set before the save so the launch reads them.
    std::string instance(const std::string& jvm_args) {
        store::Instance i =
            store::new_instance(root(), "Game", std::string(test::test_game_version), store::Loader::vanilla, {}, {});
        i.jvm_args = jvm_args;
        store::save_instance(root(), i);
        return i.id;
    }

    // Folds a failure into the returned text with an "error: " prefix, so a test compares one
    // string; success gives the body "null".
    std::string launch(const std::string& id) {
        auto a = call(app(), "launch_instance", R"({"id":")" + id + R"(","join":null})");
        return a.ok ? a.body : "error: " + a.body;
    }

    // The payloads of the events of that name, compact.
    std::vector<std::string> payloads(std::string_view event) {
        std::vector<std::string> out;
        // dump() is compact, so a payload reads e.g. ["game",0] with no spaces.
        for (auto& e : shell.events())
            if (e.event == event) out.push_back(e.payload.dump());
        return out;
    }
    bool wait_for_count(std::string_view event, std::size_t n) {
        // Tests for at least n, since more events may arrive; eventually polls until this holds or
        // gives up.
        return test::eventually([&] { return payloads(event).size() >= n; });
    }
    bool called(const std::string& what) {
        auto calls = shell.calls();
        return std::find(calls.begin(), calls.end(), what) != calls.end();
    }
    // Sessions are keyed by the instance id, extra windows by the id plus "#n".
    bool session_present(const std::string& id) { return app().sessions.lock()->contains(id); }
};

TEST_F(LaunchCommandTest, AGameRunsOnceAndItsEndFreesTheSession) {
    {
        // The settings lock is held only inside this block and is released before the launch.
        auto settings = app().settings.lock();
        settings->after_start = "close";  // with the console window this becomes "minimize"
        settings->console_window = true;
    }
    // played_for sets how much time the watcher's clock reports as played.
    app().watch_timing = test::played_for(1500ms);
    const fs::path release = root() / "release-game";
    // The game waits for this file; writing it later ends the game at a point the test picks.
    std::string id = instance("-Dqm.wait=" + release.string());
    // What the page reads back when it is told of the start and of the end:
    // the sink runs on the emitting thread, so it sees the state of that
    // moment. When the end is announced, a launch is accepted, also by
    // another launcher.
    std::vector<std::string> running_when_told;
    bool free_at_end = false;
    // At each announcement, reads running_instances; at the end, also tries the instance's follow
    // lock as another launcher would.
    shell.on_emit([&](std::string_view event, const nlohmann::ordered_json&) {
        if (event != "game-started" && event != "game-exited") return;
        running_when_told.push_back(std::string(event) + " " + call(app(), "running_instances").body);
        if (event == "game-exited")
            free_at_end = session::FollowLock().try_take(root(), id) == session::FollowLock::Outcome::taken;
    });
    EXPECT_EQ(launch(id), "null");
    // The start payload is the bare id as a JSON string.
    EXPECT_EQ(payloads("game-started"), std::vector<std::string>{"\"" + id + "\""});
    const std::uint32_t pid = session::read_running(root(), id).pid;
    EXPECT_TRUE(test::process_running(static_cast<int>(pid)));
    EXPECT_EQ(call(app(), "running_instances").body, "[\"" + id + "\"]");
    // A second launch while the game runs is refused with this message.
    EXPECT_EQ(launch(id), "error: This instance is already starting or running");

    auto console = shell.opened_windows().back();
    EXPECT_EQ(console.label, "console-" + id);
    EXPECT_EQ(console.title, "Konsole \u00b7 Game");
    EXPECT_EQ(console.url, "console.html?id=" + id);
    // Pins the console window's size and minimum size.
    EXPECT_EQ((std::vector<int>{console.width, console.height, console.min_width, console.min_height}),
              (std::vector<int>{900, 560, 480, 320}));
    EXPECT_TRUE(called("minimize main"));

    test::write_text(release, "");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(10)));
    // The sink is cleared before the checks, so later emits cannot touch the captured locals.
    shell.on_emit(nullptr);
    EXPECT_EQ(running_when_told,
              (std::vector<std::string>{"game-started [\"" + id + "\"]", "game-exited []"}));
    EXPECT_TRUE(free_at_end) << "the game's lock was still held when its end was announced";
    // The exit payload pairs the id with the exit code, 0 for this clean end.
    EXPECT_EQ(payloads("game-exited"), std::vector<std::string>{"[\"" + id + "\",0]"});
    EXPECT_TRUE(payloads("game-crashed").empty());
    EXPECT_FALSE(session_present(id));
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));
    EXPECT_EQ(call(app(), "running_instances").body, "[]");
    EXPECT_TRUE(called("unminimize main"));
    EXPECT_TRUE(called("focus main"));
    EXPECT_TRUE(called("close console-" + id));
    EXPECT_FALSE(shell.exit_code());
    // The watcher's clock saw 1.5 s pass, whatever Java's start-up took.
    EXPECT_EQ(store::load_instance(root(), id).playtime_secs, 1u);
    // process_exists, unlike process_running above, shows the process has also been reaped.
    EXPECT_FALSE(test::process_exists(static_cast<int>(pid)));
}

TEST_F(LaunchCommandTest, AStopEndsTheGameAndTheInstanceCanStartAgain) {
    // The game sleeps 30 s, so within the wait only the stop can end it.
    std::string id = instance("-Dqm.child=1 -Dqm.sleep=30000");
    ASSERT_EQ(launch(id), "null");
    const int pid = static_cast<int>(session::read_running(root(), id).pid);
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":")" + id + R"("})").body, "null");
    ASSERT_TRUE(wait_for_count("game-exited", 1));
    // A stopped game reports null in place of an exit code, and a stop is not a crash.
    EXPECT_EQ(payloads("game-exited")[0], "[\"" + id + "\",null]");
    EXPECT_TRUE(payloads("game-crashed").empty());
    EXPECT_FALSE(test::process_exists(pid));
    EXPECT_FALSE(session_present(id));

    // The stop freed the session, so a second launch and stop work the same way.
    ASSERT_EQ(launch(id), "null");
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":")" + id + R"("})").body, "null");
    ASSERT_TRUE(wait_for_count("game-exited", 2));
}

TEST_F(LaunchCommandTest, ACrashIsReportedAndTheConsoleStaysOpen) {
    app().settings.lock()->console_window = true;
    // The game exits with code 1 after an error line the crash analysis reads.
    std::string id = instance("-Dqm.exit=1 -Dqm.err=java.lang.OutOfMemoryError");
    ASSERT_EQ(launch(id), "null");
    ASSERT_TRUE(wait_for_count("game-crashed", 1));
    EXPECT_EQ(payloads("game-exited"), std::vector<std::string>{"[\"" + id + "\",1]"});
    // The analysis gives the kind out_of_memory and no subject.
    EXPECT_EQ(payloads("game-crashed")[0], "[\"" + id + R"(",{"kind":"out_of_memory","subject":null}])");
    // After a crash the console stays open, unlike the clean end, where it is closed.
    EXPECT_FALSE(called("close console-" + id));
}

// The game's last line, read only after the game has ended and been reaped,
// is in the crash analysis and in the console before the end is reported.
TEST_F(LaunchCommandTest, AGamesLastLinesAreReadBeforeItsEndIsReported) {
    const fs::path release = root() / "release-game";
    std::string id = instance("-Dqm.wait=" + release.string() +
                              " -Dqm.last=java.lang.OutOfMemoryError:_Java_heap_space -Dqm.exit=1");
    // The reader of the game's output is held in its first batch until the
    // game has printed its last line, ended and been reaped.
    std::atomic<bool> held = false;
    std::atomic<bool> reaped = false;
    std::vector<std::string> log_at_end;
    // On game-exited, copies the log buffer as it stands at that moment; on the first log batch
    // that mentions "player ", releases the game and waits until its process is reaped, so the
    // reader stays blocked in that batch.
    shell.on_emit([&](std::string_view event, const nlohmann::ordered_json& payload) {
        if (event == "game-exited") {
            for (auto& line : log_buffer(app(), id)->snapshot()) log_at_end.push_back(line);
            return;
        }
        // exchange lets only the first matching batch run the release, even if more batches match.
        if (event != "game-log" || payload.dump().find("player ") == std::string::npos || held.exchange(true)) return;
        // running.json may not be written yet when the first batch arrives, so its pid is awaited.
        ASSERT_TRUE(test::eventually([&] { return fs::exists(session::running_json_path(root(), id)); }));
        const int pid = static_cast<int>(session::read_running(root(), id).pid);
        test::write_text(release, "");
        reaped = test::wait_until_gone(pid);
    });
    ASSERT_EQ(launch(id), "null");
    ASSERT_TRUE(wait_for_count("game-exited", 1));
    shell.on_emit(nullptr);
    EXPECT_TRUE(reaped);
    // The crash line has to be in the snapshot taken when game-exited was emitted.
    EXPECT_TRUE(std::find(log_at_end.begin(), log_at_end.end(), "java.lang.OutOfMemoryError: Java heap space") !=
                log_at_end.end())
        << "the last line was not in the buffer when the end was reported";
    ASSERT_TRUE(wait_for_count("game-crashed", 1));
    EXPECT_EQ(payloads("game-crashed")[0], "[\"" + id + R"(",{"kind":"out_of_memory","subject":null}])");
}

// A start that fails before the game runs (no account, a version that
// cannot be installed) leaves no session and no lock: the instance starts at
// once when the fault is gone.
TEST_F(LaunchCommandTest, AFailedStartAnswersItsErrorAndLeavesNoSession) {
    std::string id = instance("");
    // Without an active account the start fails with "login required".
    app().settings.lock()->active_account.reset();
    EXPECT_EQ(launch(id), "error: login required");
    // A start that fails this way still sends game-exited with null, and no game-started comes
    // first.
    EXPECT_EQ(payloads("game-exited"), std::vector<std::string>{"[\"" + id + "\",null]"});
    EXPECT_FALSE(session_present(id));
    // An unknown id fails with the instance-not-found error.
    EXPECT_TRUE(launch("nothing-here").starts_with("error: instance not found"));
    EXPECT_TRUE(payloads("game-started").empty());

    test::sign_in_test_player(*app().login_cache, *app().settings.lock());
    // A version that cannot be found anywhere makes the start fail and leaves no session.
    store::modify_instance(root(), id, [](store::Instance& i) { i.mc_version = "0.0-none"; });
    EXPECT_TRUE(launch(id).starts_with("error: ")) << "a version that is nowhere";
    EXPECT_FALSE(session_present(id));
    EXPECT_TRUE(payloads("game-started").empty());

    store::modify_instance(root(), id, [](store::Instance& i) { i.mc_version = std::string(test::test_game_version); });
    // With the version restored the launch works at once: the failures left no session and no lock
    // behind.
    ASSERT_EQ(launch(id), "null");
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":")" + id + R"("})").body, "null");
    // The count includes the game-exited events of the earlier failed starts.
    ASSERT_TRUE(wait_for_count("game-exited", 3));
}

TEST_F(LaunchCommandTest, ExtraWindowsNeedTheMainGameAndOneStopEndsThemAll) {
    // Asks for an extra window of an instance and folds a failure into the text the same way
    // launch does.
    auto extra = [&](const std::string& id) {
        auto a = call(app(), "launch_instance", R"({"id":")" + id + R"(","extra":true})");
        return a.ok ? a.body : "error: " + a.body;
    };
    app().settings.lock()->multi_start = false;
    // With multi_start off the refusal comes before the id is looked up, as the unknown id shows.
    EXPECT_EQ(extra("nothing-here"), "error: Several windows are switched off (Options)");
    app().settings.lock()->multi_start = true;
    std::string id = instance("-Dqm.sleep=30000");
    // With it on, an extra window needs the main game to be running first.
    EXPECT_EQ(extra(id), "error: Start the modpack first");

    ASSERT_EQ(launch(id), "null");
    EXPECT_EQ(extra(id), "null");
    EXPECT_EQ(extra(id), "null");
    EXPECT_TRUE(wait_for_count("extra-started", 2));
    // Extra windows are numbered from 1 under the main id in the session map.
    EXPECT_TRUE(session_present(id + "#1"));
    EXPECT_TRUE(session_present(id + "#2"));
    // Stopping the main id also ends both extra windows.
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":")" + id + R"("})").body, "null");
    ASSERT_TRUE(wait_for_count("extra-exited", 2));
    ASSERT_TRUE(wait_for_count("game-exited", 1));
    EXPECT_TRUE(test::eventually([&] { return app().sessions.lock()->empty(); }));
    EXPECT_EQ(payloads("game-started").size(), 1u);  // extra windows send no start of their own
}

// An extra window whose game ends at once is announced before its end: the
// page counts the windows up on the one and down on the other.
TEST_F(LaunchCommandTest, AnExtraWindowIsAnnouncedBeforeItsEnd) {
    app().settings.lock()->multi_start = true;
    std::string id = instance("-Dqm.sleep=30000");
    ASSERT_EQ(launch(id), "null");
    // Only starts after this change read the new arguments: each extra window exits at once with
    // 0, while the main game keeps sleeping.
    store::modify_instance(root(), id, [](store::Instance& i) { i.jvm_args = "-Dqm.exit=0"; });
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(call(app(), "launch_instance", R"({"id":")" + id + R"(","extra":true})").body, "null");
        // Waiting for each end before the next start keeps the pairs from interleaving.
        ASSERT_TRUE(wait_for_count("extra-exited", n));
    }
    std::vector<std::string> order;
    for (auto& e : shell.events())
        if (e.event.starts_with("extra-")) order.push_back(e.event);
    // Each extra window's start comes before its own end, even when its game ends at once.
    EXPECT_EQ(order, (std::vector<std::string>{"extra-started", "extra-exited", "extra-started", "extra-exited",
                                               "extra-started", "extra-exited"}));
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":")" + id + R"("})").body, "null");
    ASSERT_TRUE(wait_for_count("game-exited", 1));
}

}  // namespace
}  // namespace qm::app
