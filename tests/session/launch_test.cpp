/*
 * Runs the launch path end to end against a small test game. Each test saves an instance whose JVM
 * arguments steer the game, starts it through start_game and follows it with watch_game. It then
 * checks the exit report, the events, the log buffer and the stored records. The fixture turns
 * each output-reader task the launch hands over into a thread, and join_tasks must run before
 * logged lines or the buffer are read. A test either watches a started game to its end or gets no
 * game at all; report_game_end comes last and adds the exit and crash events.
 */
#include "core/session/launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/platform/process.hpp"
#include "core/session/quick_play.hpp"
#include "core/session/running.hpp"
#include "core/session/watcher.hpp"
#include "core/store/paths.hpp"
#include "support/env_var.hpp"
#include "support/error_text.hpp"
#include "support/event_recorder.hpp"
#include "support/https_server.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"
#include "support/test_game.hpp"

namespace qm::session {
namespace {

using namespace std::chrono_literals;

class LaunchTest : public test::DataDirTest {
protected:
    LaunchTest() {
        // Fills the data root, login cache and settings so that a launch can proceed; the account
        // test later resets settings.active_account to reach the login error.
        test::prepare_test_launch(root(), cache, settings);
    }
    // A std::thread still joinable when destroyed calls std::terminate, and the reader threads use
    // events and buffer, so they are joined before those members go away.
    ~LaunchTest() override { join_tasks(); }

    store::Instance instance(const std::string& jvm_args) {
        // Every instance uses the test game's version and the vanilla loader, so only the JVM
        // arguments differ; saving lets the stored instance be read back for the last_played and
        // playtime checks.
        store::Instance i = store::new_instance(root(), "Game", std::string(test::test_game_version), store::Loader::vanilla, {}, {});
        i.jvm_args = jvm_args;
        store::save_instance(root(), i);
        return i;
    }

    std::optional<StartedGame> start(const store::Instance& i, StopSignal& stop,
                                     const std::vector<std::string>& join_args = {}) {
        // Output-reader tasks become threads here, so join_tasks can wait for them; the mutex
        // guards the list against tasks added while it is being joined.
        LaunchContext ctx{*http, endpoints, events, cache, root(), [this](std::function<void()> task) {
                              std::lock_guard lock(tasks_mutex);
                              tasks.emplace_back(std::move(task));
                          }};
        return start_game(ctx, i, settings, 0, join_args, stop, buffer);
    }

    GameEnd watch(StartedGame game, const store::Instance& i, StopHandle stop, const WatchTiming& timing = {}) {
        // A missing end fails the test but yields a default GameEnd, so the caller's checks still
        // run.
        auto end = watch_game(root(), WatchedGame{std::move(game.child), i.id, std::move(stop), game.pid, 1}, nullptr,
                              timing);
        EXPECT_TRUE(end);
        return end.value_or(GameEnd{});
    }

    // The output readers end with the game's pipes.
    void join_tasks() {
        std::lock_guard lock(tasks_mutex);
        for (auto& t : tasks) t.join();
        tasks.clear();
    }

    std::vector<std::string> logged_lines() {
        std::vector<std::string> lines;
        for (auto& [name, payload] : events.events()) {
            if (name != "game-log") continue;
            // Each game-log payload is a JSON array whose second element holds a batch of lines.
            auto batch = nlohmann::json::parse(payload);
            for (auto& line : batch[1]) lines.push_back(line);
        }
        return lines;
    }

    // Leaves out the log and progress events, so the list shows only the lifecycle events that
    // were raised.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (auto& [name, payload] : events.events())
            if (name != "game-log" && name != "progress") names.push_back(name);
        return names;
    }

    // The payload of the first such event from the `from`th event on.
    std::string payload_of(std::string_view event, std::size_t from = 0) {
        auto all = events.events();
        for (std::size_t k = from; k < all.size(); ++k)
            if (all[k].first == event) return all[k].second;
        // An empty string means no such event came, and the tests compare against it for that.
        return "";
    }

    test::HttpsServer server;
    net::HttpClientHandle http = server.client();
    net::Endpoints endpoints = server.endpoints();
    test::EventRecorder events;
    account::LoginCache cache;
    store::Settings settings;
    LogBufferHandle buffer = std::make_shared<LogBuffer>();
    std::mutex tasks_mutex;
    std::vector<std::thread> tasks;
};

TEST_F(LaunchTest, AStartedGameIsLoggedTimedAndReportedAtItsEnd) {
    // Put in before the start, so the size check below shows that a new game clears the buffer.
    buffer->append("a line of the previous game");
    auto i = instance("-Dqm.exit=0");
    auto stop = make_stop_signal();
    auto game = start(i, *stop);
    ASSERT_TRUE(game);
    ASSERT_NE(game->pid, 0u);
    // last_played is stored at the start, before the game is watched.
    EXPECT_TRUE(store::load_instance(root(), i.id).last_played.has_value());

    const int pid = static_cast<int>(game->pid);
    // 1900 ms of play is credited below as 1 whole second, with the fraction dropped.
    GameEnd end = watch(std::move(*game), i, stop, test::played_for(1900ms, 200ms));
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_FALSE(end.killed);
    EXPECT_FALSE(test::process_exists(pid));
    // Play time in whole seconds; the running record was refreshed on a tick.
    EXPECT_EQ(store::load_instance(root(), i.id).playtime_secs, 1u);
    // The running record outlives the watch; the caller removes it.
    EXPECT_EQ(read_running(root(), i.id).pid, static_cast<std::uint32_t>(pid));
    remove_running_record(root(), i.id);
    EXPECT_FALSE(fs::exists(running_json_path(root(), i.id)));

    join_tasks();
    auto lines = logged_lines();
    // Lines from both the game's standard output and its error output reach the log events.
    for (const char* expected : {"out line one", "player Steve", "err line none"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    EXPECT_EQ(buffer->snapshot().size(), 3u);  // the previous game's line was dropped

    report_game_end(events, i.id, end, buffer);
    EXPECT_EQ(payload_of("game-exited"), "[\"" + i.id + "\",0]");
    // The start is the caller's to announce, once its own record of the game is in place.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"game-exited"}));
}

TEST_F(LaunchTest, AnUncleanEndIsAnalysedForACrashHint) {
    struct Case {
        const char* jvm_args;
        int code;
        const char* crashed;  // the payload of "game-crashed", or nothing
    };
    for (const Case& c : {Case{"-Dqm.exit=1 -Dqm.err=java.lang.OutOfMemoryError", 1,
                               R"(,{"kind":"out_of_memory","subject":null}])"},
                          Case{"-Dqm.exit=3", 3, ""}}) {
        // Events from earlier cases are skipped, so each case's checks find only its own events.
        const std::size_t from = events.events().size();
        auto i = instance(c.jvm_args);
        auto stop = make_stop_signal();
        auto game = start(i, *stop);
        ASSERT_TRUE(game);
        GameEnd end = watch(std::move(*game), i, stop);
        EXPECT_EQ(end.exit_code, c.code);
        join_tasks();
        report_game_end(events, i.id, end, buffer);
        EXPECT_EQ(payload_of("game-exited", from), "[\"" + i.id + "\"," + std::to_string(c.code) + "]");
        // The crash payload is the instance id followed by the hint; exit code 3 without a known
        // error raises no game-crashed event, so payload_of gives an empty string.
        EXPECT_EQ(payload_of("game-crashed", from), *c.crashed ? "[\"" + i.id + "\"" + c.crashed : "") << c.jvm_args;
    }
}

TEST_F(LaunchTest, AStopKillsTheGameWithItsChildren) {
    auto i = instance("-Dqm.child=1 -Dqm.sleep=30000");
    auto stop = make_stop_signal();
    auto game = start(i, *stop);
    ASSERT_TRUE(game);
    const int pid = static_cast<int>(game->pid);
    int child = 0;
    // The game prints its child's pid as "child N"; stopping only after that line ensures there is
    // a child to be killed along with the game.
    ASSERT_TRUE(test::eventually([&] {
        for (auto& line : buffer->snapshot())
            if (line.starts_with("child ")) child = std::stoi(line.substr(6));
        return child != 0;
    }));
    stop->notify();
    GameEnd end = watch(std::move(*game), i, stop);
    EXPECT_TRUE(end.killed);
    // A killed game has no exit code, so game-exited carries null and no crash is analysed.
    EXPECT_EQ(end.exit_code, std::nullopt);
    EXPECT_FALSE(test::process_exists(pid));  // reaped: no zombie
    EXPECT_TRUE(test::wait_until_not_running(child));
    join_tasks();
    report_game_end(events, i.id, end, buffer);
    EXPECT_EQ(payload_of("game-exited"), "[\"" + i.id + "\",null]");
    EXPECT_EQ(payload_of("game-crashed"), "");
}

TEST_F(LaunchTest, NothingStartsWhenStoppedOrWithoutAnAccount) {
    auto i = instance("");
    auto stop = make_stop_signal();
    // A stop that is already raised keeps start_game from launching: it returns no game and leaves
    // last_played unset.
    stop->notify();
    EXPECT_FALSE(start(i, *stop));
    EXPECT_FALSE(store::load_instance(root(), i.id).last_played.has_value());

    settings.active_account.reset();
    // A fresh signal that is never raised, so the failure comes from the missing account alone.
    StopSignal idle;
    EXPECT_EQ(test::error_of([&] { start(i, idle); }), "login required");
}

TEST_F(LaunchTest, TheGameDoesNotInheritTheLaunchersStartVariables) {
    std::vector<std::unique_ptr<test::EnvVar>> env;
    // The names are literals, so their data is NUL-terminated.
    for (auto name : game_env_removed) env.push_back(std::make_unique<test::EnvVar>(name.data(), "x"));
    // A variable outside game_env_removed, which must still reach the game.
    test::EnvVar kept("QM_TEST_KEPT", "1");
    auto i = instance("-Dqm.env=1");
    auto stop = make_stop_signal();
    auto game = start(i, *stop);
    ASSERT_TRUE(game);
    EXPECT_EQ(watch(std::move(*game), i, stop).exit_code, 0);
    join_tasks();
    // The game's "env NAME" lines show which of these variables it saw.
    auto lines = buffer->snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "env QM_TEST_KEPT"), lines.end());
    for (auto name : game_env_removed)
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "env " + std::string(name)), lines.end()) << name;
}

TEST_F(LaunchTest, JoinArgumentsComeLastAndOnlyTheGamesConnectLinesAreRecorded) {
    // Two lines for the game to print: its own connect line and a chat line that copies one. Only
    // the first may be recorded.
    auto i = instance(
        "-Dqm.args=1 -Dqm.say=[12:00:00]_[Render_thread/INFO]:_Connecting_to_hub,_25570"
        "|[12:00:01]_[Render_thread/INFO]:_[CHAT]_<Bob>_Connecting_to_evil.example,_25565");
    auto stop = make_stop_signal();
    auto game = start(i, *stop, {"--server", "lobby"});
    ASSERT_TRUE(game);
    EXPECT_EQ(watch(std::move(*game), i, stop).exit_code, 0);
    join_tasks();
    std::vector<std::string> args;
    for (auto& line : buffer->snapshot())
        if (line.starts_with("arg ")) args.push_back(line.substr(4));
    // The join arguments come after the player name, last among the game's arguments.
    EXPECT_EQ(args, (std::vector<std::string>{"Steve", "--server", "lobby"}));
    auto played = read_played_servers(root(), i.id);
    ASSERT_EQ(played.size(), 1u);
    // 25570 is not the default port, so it stays in the recorded address.
    EXPECT_EQ(played[0].first, "hub:25570");
}

}  // namespace
}  // namespace qm::session
