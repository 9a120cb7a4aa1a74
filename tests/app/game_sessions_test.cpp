#include "app/game_sessions.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/dispatch.hpp"
#include "core/crypto.hpp"
#include "core/platform/process.hpp"
#include "core/session/options_sync.hpp"
#include "core/session/quick_play.hpp"
#include "core/session/running.hpp"
#include "core/store/instance.hpp"
#include "core/store/named_lock.hpp"
#include "core/store/paths.hpp"
#include "support/failing_locks.hpp"
#include "support/https_server.hpp"
#include "support/lock_attempts.hpp"
#include "support/process_util.hpp"
#include "support/recording_shell.hpp"
#include "support/stderr_capture.hpp"
#include "support/test_game.hpp"

namespace qm::app {
namespace {

using test::call;

class GameSessionsTest : public test::AppTest {
protected:
    GameSessionsTest() {
        start();
        test::prepare_test_launch(root(), *app().login_cache, *app().settings.lock());
        shell.open_window({.label = "main"});
    }
    ~GameSessionsTest() override { second.reset(); }

    std::string instance(const std::string& jvm_args, const std::string& name = "Game") {
        store::Instance i =
            store::new_instance(root(), name, std::string(test::test_game_version), store::Loader::vanilla, {}, {});
        i.jvm_args = jvm_args;
        store::save_instance(root(), i);
        return i.id;
    }
    std::string answer(App& on, std::string_view command, const std::string& args) {
        auto a = call(on, command, args);
        return a.ok ? a.body : "error: " + a.body;
    }
    // A second launcher on the same data folder, started as run_launcher
    // starts one: the scan, then the setup hook.
    App& restart(session::ReattachTiming timing = {}) {
        ReattachHook hook;
        second = start_up(shell, {.scan_running = scan_and_reattach}, &hook);
        second->reattach_timing = std::move(timing);
        setup_app(*second, hook);
        return *second;
    }
    std::uint64_t playtime(const std::string& id) { return store::load_instance(root(), id).playtime_secs; }

    std::unique_ptr<App> second;
};

TEST_F(GameSessionsTest, AGameOutlivesTheLauncherAndIsFoundCreditedAndStoppedAgain) {
    const std::string id = instance("-Dqm.child=1 -Dqm.sleep=120000");
    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
    const session::RunState record = session::read_running(root(), id);
    int child = 0;
    ASSERT_TRUE(test::eventually([&] {
        for (auto& line : log_buffer(app(), id)->snapshot())
            if (line.starts_with("child ")) child = std::stoi(line.substr(6));
        return child != 0;
    })) << "the game's output: " << testing::PrintToString(log_buffer(app(), id)->snapshot());
    destroy_app();  // the launcher ends; the game runs on
    ASSERT_TRUE(test::process_running(static_cast<int>(record.pid)));

    // An hour later by the clock, another launcher starts.
    App& again = restart({.unix_now = [t = record.started + 3600] { return t; }});
    EXPECT_TRUE(again.sessions.lock()->contains(id));
    EXPECT_EQ(answer(again, "running_instances", "{}"), "[\"" + id + "\"]");
    EXPECT_EQ(answer(again, "launch_instance", R"({"id":")" + id + R"("})"),
              "error: This instance is already starting or running");
    ASSERT_TRUE(test::eventually([&] { return session::read_running(root(), id).last_saved == record.started + 3600; }));
    EXPECT_EQ(store::load_instance(root(), id).playtime_secs, 3600u - (record.last_saved - record.started));

    EXPECT_EQ(answer(again, "stop_instance", R"({"id":")" + id + R"("})"), "null");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    EXPECT_EQ(shell.payloads("game-exited"), std::vector<std::string>{"[\"" + id + "\",null]"});
    EXPECT_TRUE(test::wait_until_not_running(static_cast<int>(record.pid)));
    EXPECT_TRUE(test::wait_until_not_running(child));
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));
    EXPECT_FALSE(again.sessions.lock()->contains(id));
    EXPECT_TRUE(shell.payloads("game-crashed").empty());
    EXPECT_EQ(answer(again, "running_instances", "{}"), "[]");
}

// A launcher opened while another one follows a game shows it running and
// leaves its play time to that one.
TEST_F(GameSessionsTest, TwoLaunchersCreditAGameOnce) {
    const fs::path release = home() / "release";
    const std::string id = instance("-Dqm.wait=" + release.string());
    app().watch_timing = test::played_for(std::chrono::seconds(6));
    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
    const session::RunState record = session::read_running(root(), id);

    // By its clock the game has run 6 s, the very seconds the first credits.
    App& again = restart({.poll = std::chrono::milliseconds(10), .unix_now = [t = record.started + 6] { return t; }});
    EXPECT_EQ(answer(again, "running_instances", "{}"), "[\"" + id + "\"]");
    EXPECT_EQ(answer(again, "launch_instance", R"({"id":")" + id + R"("})"),
              "error: This instance is already starting or running");
    test::write_text(release, "");
    ASSERT_TRUE(test::eventually([&] { return shell.payloads("game-exited").size() == 2; }));
    auto exited = shell.payloads("game-exited");
    std::sort(exited.begin(), exited.end());
    EXPECT_EQ(exited, (std::vector<std::string>{"[\"" + id + "\",0]", "[\"" + id + "\",null]"}));
    EXPECT_EQ(playtime(id), 6u);
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));
    EXPECT_FALSE(again.sessions.lock()->contains(id));
}

// A further launcher process on the test's data folder (helpers/launcher.cpp),
// which launches or deletes the instance each time it is told to; with a CA
// file, it trusts that CA too.
class LauncherProcess {
public:
    LauncherProcess(const fs::path& home, const std::string& id, const std::string& tag, const fs::path& ca = {})
        : fifo_(home / (tag + ".fifo")), prefix_(home / tag) {
        EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        commands_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);  // never waits for the reader
        std::vector<std::string> args{id, fifo_.string(), prefix_.string()};
        if (!ca.empty()) args.push_back(ca.string());
        process_.emplace(platform::Child::spawn({.program = fs::path(QM_HELPERS_DIR) / "qm_launcher",
                                                 .args = std::move(args),
                                                 .out = platform::Output::Inherit,
                                                 .err = platform::Output::Inherit}));
    }
    ~LauncherProcess() {
        (void)!::write(commands_, "q", 1);
        ::close(commands_);
        if (process_) process_->wait({.time_limit = std::chrono::seconds(30)});
    }

    bool ready() const { return fs::exists(file(".ready")); }
    void launch() { EXPECT_EQ(::write(commands_, "l", 1), 1); }
    void remove() { EXPECT_EQ(::write(commands_, "d", 1), 1); }
    // The answer to its command n (from 1), once it has come.
    std::string answer(int n) {
        EXPECT_TRUE(test::eventually([&] { return fs::exists(file("." + std::to_string(n))); }));
        return test::read_text(file("." + std::to_string(n)));
    }
    // Whether the game of its launch n has ended, as it saw.
    bool exited(int n) const { return fs::exists(file("." + std::to_string(n) + ".exited")); }
    // kill -9: the launcher ends at once, its games run on.
    void kill() {
        process_->kill_and_wait();
        process_.reset();
    }

private:
    fs::path file(const std::string& suffix) const { return fs::path(prefix_.string() + suffix); }

    fs::path fifo_, prefix_;
    int commands_ = -1;
    std::optional<platform::Child> process_;
};

// Two launcher processes, opened before the game starts, launch one instance
// at the same moment: one starts the game, the other answers as for a game
// of its own, and the game's play time is credited once. The refusal leaves
// nothing behind: that launcher starts the instance once the game has ended.
// A launcher killed while its game runs lets the game go.
TEST_F(GameSessionsTest, TwoLauncherProcessesStartOneGameAndCreditItOnce) {
    const fs::path release = home() / "release";
    const std::string id = instance("-Dqm.wait=" + release.string());
    LauncherProcess a(home(), id, "a"), b(home(), id, "b");
    ASSERT_TRUE(test::eventually([&] { return a.ready() && b.ready(); }));
    a.launch();
    b.launch();
    const std::string answer_a = a.answer(1), answer_b = b.answer(1);
    std::vector<std::string> answers{answer_a, answer_b};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"error: This instance is already starting or running", "null"}));
    LauncherProcess& winner = answer_a == "null" ? a : b;
    LauncherProcess& refused = answer_a == "null" ? b : a;
    session::FollowLock probe;
    EXPECT_EQ(probe.try_take(root(), id), session::FollowLock::Outcome::held_elsewhere);

    test::write_text(release, "");
    ASSERT_TRUE(test::eventually([&] { return winner.exited(1); }));
    EXPECT_EQ(playtime(id), 6u);
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));

    const fs::path release_again = home() / "release-again";
    store::modify_instance(root(), id, [&](store::Instance& i) { i.jvm_args = "-Dqm.wait=" + release_again.string(); });
    refused.launch();
    ASSERT_EQ(refused.answer(2), "null");
    const session::RunState record = session::read_running(root(), id);
    refused.kill();
    EXPECT_TRUE(test::process_running(static_cast<int>(record.pid)));
    EXPECT_EQ(probe.try_take(root(), id), session::FollowLock::Outcome::taken);
    probe.release();
    test::write_text(release_again, "");
    EXPECT_TRUE(test::wait_until_not_running(static_cast<int>(record.pid)));
}

// The test game as a version of its own ("qmheld") with one library, which
// `server` serves only once `gate` is open: a launch of an instance of that
// version prepares until then. Answers the new instance's id.
std::string held_instance(const fs::path& root, test::HttpsServer& server, const std::shared_ptr<test::Gate>& gate,
                          const std::string& name) {
    const std::string& jar = test::test_game_jar();
    server.route("/held.jar", [gate, jar](const test::Received&) { return gate->pass(test::Reply::ok(jar)); });
    const fs::path folder = root / "versions" / "qmheld";
    test::write_text(folder / "qmheld.json",
                     R"({"id":"qmheld","type":"release","mainClass":"QmTestGame","downloads":{"client":{}},
        "libraries":[{"name":"qm:held:1","downloads":{"artifact":{"path":"qm/held/1/held-1.jar","url":")" +
                         server.url("/held.jar") + R"(","sha1":")" + crypto::hex_digest(crypto::Algo::sha1, jar) +
                         R"(","size":)" + std::to_string(jar.size()) + R"(}}}],
        "javaVersion":{"majorVersion":17},"arguments":{"jvm":["-cp","${classpath}"],"game":["${auth_player_name}"]}})");
    test::write_text(folder / "qmheld.jar", jar);
    return store::new_instance(root, name, "qmheld", store::Loader::vanilla, {}, {}).id;
}

// Opens a gate when it goes: before the launchers that wait for it are ended.
struct OpenAtEnd {
    test::Gate& gate;
    ~OpenAtEnd() { gate.open(); }
};

// A launcher process deletes an instance whose game another launcher
// process is preparing (its library held back by the server: no session
// in the first, no running record yet): refused as for a running game, and
// so by this launcher; once the game has ended the delete goes through.
TEST_F(GameSessionsTest, AnInstanceIsNotDeletedWhileAnotherLauncherPreparesItsGame) {
    test::HttpsServer server;
    const auto gate = std::make_shared<test::Gate>();
    const std::string id = held_instance(root(), server, gate, "Reborn");
    LauncherProcess a(home(), id, "a", server.ca_file()), b(home(), id, "b");
    const OpenAtEnd open_at_end{*gate};
    ASSERT_TRUE(test::eventually([&] { return a.ready() && b.ready(); }));
    a.launch();
    ASSERT_TRUE(test::eventually([&] { return server.count("/held.jar") >= 1; }));

    b.remove();
    EXPECT_EQ(b.answer(1), "error: cannot delete a running instance");
    EXPECT_EQ(answer(app(), "delete_instance", R"({"id":")" + id + R"("})"), "error: cannot delete a running instance");
    EXPECT_TRUE(fs::exists(store::instance_dir(root(), id) / "instance.json"));

    gate->open();
    ASSERT_EQ(a.answer(1), "null");
    ASSERT_TRUE(test::eventually([&] { return a.exited(1); }));
    b.remove();
    EXPECT_EQ(b.answer(2), "null");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), id)));
}

// While a launcher process prepares a game, its instance's folder is
// removed and a new instance of the same name, and so the same id, is made
// in its place, behind the launchers' backs (by hand, or by a launcher that
// can take no lock): the launch ends with an error instead of starting the
// game in the new instance's folder, which starts its own game as usual.
TEST_F(GameSessionsTest, ALaunchDoesNotGoOnInAFolderThatReplacedItsOwn) {
    test::HttpsServer server;
    const auto gate = std::make_shared<test::Gate>();
    const std::string id = held_instance(root(), server, gate, "Reborn");
    LauncherProcess a(home(), id, "a", server.ca_file());
    const OpenAtEnd open_at_end{*gate};
    ASSERT_TRUE(test::eventually([&] { return a.ready(); }));
    a.launch();
    ASSERT_TRUE(test::eventually([&] { return server.count("/held.jar") >= 1; }));

    store::remove_instance(root(), id);
    ASSERT_EQ(store::new_instance(root(), "Reborn", "qmheld", store::Loader::vanilla, {}, {}).id, id);
    gate->open();
    EXPECT_EQ(a.answer(1), "error: the instance was deleted while its game was being prepared");
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));
    EXPECT_EQ(store::load_instance(root(), id).last_played, std::nullopt);
    EXPECT_EQ(playtime(id), 0u);

    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    EXPECT_TRUE(store::load_instance(root(), id).last_played.has_value());
}

// When the launcher that follows a game closes, one opened meanwhile takes
// the game over from the record's mark, and only then.
TEST_F(GameSessionsTest, AGameIsTakenOverWhenItsLauncherCloses) {
    const std::string id = instance("-Dqm.sleep=120000");
    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
    const session::RunState record = session::read_running(root(), id);

    const test::LockAttempts attempts(session::follow_lock_file(root(), id));
    App& again = restart({.poll = std::chrono::milliseconds(10), .unix_now = [t = record.started + 100] { return t; }});
    ASSERT_TRUE(test::eventually([&] { return attempts.count() >= 3; }));  // its start and two polls
    EXPECT_EQ(playtime(id), 0u);
    EXPECT_EQ(session::read_running(root(), id), record);

    destroy_app();  // the first launcher closes; the game runs on
    ASSERT_TRUE(test::process_running(static_cast<int>(record.pid)));
    ASSERT_TRUE(test::eventually([&] { return session::read_running(root(), id).last_saved == record.started + 100; }));
    EXPECT_EQ(playtime(id), 100u);
    EXPECT_EQ(answer(again, "stop_instance", R"({"id":")" + id + R"("})"), "null");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    EXPECT_TRUE(test::wait_until_not_running(static_cast<int>(record.pid)));
    EXPECT_EQ(playtime(id), 100u);
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));
}

// A launcher that does not follow a game (started before it) still refuses
// to delete its instance while any launcher's record names it running.
TEST_F(GameSessionsTest, AnInstanceIsNotDeletedWhileAnotherLauncherRunsItsGame) {
    const fs::path release = home() / "release";
    const std::string id = instance("-Dqm.wait=" + release.string());
    second = start_up(shell, {});
    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
    EXPECT_EQ(answer(*second, "delete_instance", R"({"id":")" + id + R"("})"),
              "error: cannot delete a running instance");
    EXPECT_TRUE(fs::exists(store::instance_dir(root(), id) / "instance.json"));

    test::write_text(release, "");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    EXPECT_EQ(answer(*second, "delete_instance", R"({"id":")" + id + R"("})"), "null");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), id)));
}

TEST_F(GameSessionsTest, ARecordThatNamesNoGameOfOursIsNeverSignalled) {
    // A live process at a recorded pid that is not the game: a sleep, started now.
    platform::Child sleeper = platform::Child::spawn({.program = "sleep", .args = {"1000"}});
    const std::uint64_t now = store::now_secs();
    std::vector<std::string> ids;
    for (std::uint32_t pid : {0u, 1u, 4294967295u, static_cast<std::uint32_t>(sleeper.pid())}) {
        ids.push_back(instance("", "Pid" + std::to_string(pid)));
        session::write_running(root(), ids.back(), {pid, now, now});
    }
    App& again = restart();
    for (auto& id : ids) EXPECT_FALSE(again.sessions.lock()->contains(id));
    // Each is handled as a game that ended while the launcher was closed.
    ASSERT_TRUE(test::eventually([&] { return shell.payloads("game-exited").size() == ids.size(); }));
    const auto exited = shell.payloads("game-exited");
    for (auto& id : ids) {
        EXPECT_NE(std::find(exited.begin(), exited.end(), "[\"" + id + "\",null]"), exited.end()) << id;
        EXPECT_TRUE(test::eventually([&] { return !fs::exists(session::running_json_path(root(), id)); })) << id;
    }
    EXPECT_TRUE(test::process_running(sleeper.pid()));
    EXPECT_EQ(sleeper.wait({nullptr, std::chrono::milliseconds(0)}), std::nullopt);
}

TEST_F(GameSessionsTest, AnEndFoundAtStartUpLeavesANewerLaunchAlone) {
    const std::string id = instance("");
    const session::RunState old{4242, 1000, 1100};
    const session::RunState newer{static_cast<std::uint32_t>(::getpid()), 2000, 2000};
    auto other = make_stop_signal();
    app().sessions.lock()->emplace(id, other);
    session::write_running(root(), id, newer);

    on_game_exit(app(), id, SessionEnd{{}, false, make_stop_signal(), old, false});
    EXPECT_EQ(app().sessions.lock()->at(id), other);
    EXPECT_EQ(session::read_running(root(), id), newer);
    EXPECT_TRUE(shell.payloads("game-exited").empty());

    // Without the newer launch the end is handled in full.
    app().sessions.lock()->erase(id);
    session::write_running(root(), id, old);
    on_game_exit(app(), id, SessionEnd{{}, false, make_stop_signal(), old, false});
    EXPECT_FALSE(fs::exists(session::running_json_path(root(), id)));
    EXPECT_EQ(shell.payloads("game-exited"), std::vector<std::string>{"[\"" + id + "\",null]"});
}

// Whatever fails while a game's start, its end or a played server is
// recorded (a lock file that cannot be opened, a lock refused on a read-only
// descriptor as NFSv4 does or by a file system without locks, a record that
// can be neither read nor removed), the game starts, the session ends,
// "game-exited" goes out, Play works again and the console gets every line
// after the server's.
TEST_F(GameSessionsTest, NoLockOrRecordErrorStrandsAGameOrStopsItsConsole) {
    enum class Fault { lock_folders, nfs4_locks, no_game_lock, record_folder };
    for (Fault fault : {Fault::lock_folders, Fault::nfs4_locks, Fault::no_game_lock, Fault::record_folder}) {
        const std::string n = std::to_string(static_cast<int>(fault));
        SCOPED_TRACE("fault " + n);
        const fs::path go = home() / ("go-" + n);
        const std::string id = instance("-Dqm.wait=" + go.string() +
                                            " -Dqm.say=[12:00:00]_[Render_thread/INFO]:_Connecting_to_lobby,_25565"
                                            "|after_the_server_line",
                                        "Case " + n);
        std::optional<test::Nfs4Locks> nfs4;
        if (fault == Fault::nfs4_locks) nfs4.emplace();
        std::optional<test::LockAttempts> no_game_lock;
        if (fault == Fault::no_game_lock) no_game_lock.emplace(session::follow_lock_file(root(), id), ENOLCK);
        if (fault == Fault::lock_folders) {
            fs::create_directories(session::follow_lock_file(root(), id));
            fs::create_directories(session::running_lock_file(root(), id));
            fs::create_directories(store::lock_file_of(session::played_servers_path(root(), id)));
        }
        const auto exits = [&] {
            const auto all = shell.payloads("game-exited");
            return std::count(all.begin(), all.end(), "[\"" + id + "\",0]");
        };

        test::StderrCapture err;
        EXPECT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
        if (fault == Fault::record_folder) {
            const fs::path record = session::running_json_path(root(), id);
            EXPECT_TRUE(fs::remove(record));
            fs::create_directories(record / "kept");
        }
        test::write_text(go, "");
        EXPECT_TRUE(test::eventually([&] { return exits() == 1; }));
        EXPECT_FALSE(app().sessions.lock()->contains(id));
        EXPECT_TRUE(test::eventually([&] {
            const auto lines = log_buffer(app(), id)->snapshot();
            return std::find(lines.begin(), lines.end(), "after the server line") != lines.end();
        }));
        ASSERT_EQ(session::read_played_servers(root(), id).size(), 1u);
        EXPECT_EQ(session::read_played_servers(root(), id)[0].first, "lobby");
        const std::string logged = err.take();
        if (fault == Fault::record_folder) {
            EXPECT_NE(logged.find("running record: " + id + ": "), std::string::npos) << logged;
        }

        EXPECT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"("})"), "null");
        EXPECT_TRUE(test::eventually([&] { return exits() == 2; }));
    }
}

TEST_F(GameSessionsTest, AReattachedGameGetsNoCrashHintFromOtherWindowsLines) {
    const std::string id = instance("");
    session::write_running(root(), id, {4242, 1000, 1000});  // ended while the launcher was closed
    ReattachHook hook;
    second = start_up(shell, {.scan_running = scan_and_reattach}, &hook);
    log_buffer(*second, id)->append("[Fenster 2] java.lang.OutOfMemoryError");
    setup_app(*second, hook);
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    second.reset();  // its watcher has finished
    EXPECT_TRUE(shell.payloads("game-crashed").empty());
}

TEST_F(GameSessionsTest, TheConsoleWindowOpensOnceAndComesForward) {
    const std::string id = instance("", "Pack");
    EXPECT_EQ(answer(app(), "open_console", R"({"id":")" + id + R"("})"), "null");
    EXPECT_EQ(answer(app(), "open_console", R"({"id":")" + id + R"("})"), "null");
    auto consoles = shell.opened_windows();
    std::erase_if(consoles, [](auto& w) { return w.label == "main"; });
    ASSERT_EQ(consoles.size(), 1u);
    EXPECT_EQ(consoles[0].label, "console-" + id);
    EXPECT_EQ(consoles[0].title, "Konsole \u00b7 Pack");
    EXPECT_EQ(consoles[0].url, "console.html?id=" + id);
    EXPECT_TRUE(shell.called("focus console-" + id));
    EXPECT_TRUE(answer(app(), "open_console", R"({"id":"nothing-here"})").starts_with("error: instance not found"));
    EXPECT_EQ(answer(app(), "open_console", R"({"id":"../x"})"), "error: bad instance id");
}

TEST_F(GameSessionsTest, QuickPlayThatCannotJoinStartsWithoutIt) {
    const std::string id = instance("");
    fs::create_directories(store::instance_game_dir(root(), id) / "saves" / "NoLevel");
    std::size_t ended = 0;
    // The test version is no numbered release, so no world can be joined.
    for (const char* join : {R"({"kind":"world","target":"Missing"})", R"({"kind":"world","target":"NoLevel"})",
                             R"({"kind":"server","target":"-bad"})"}) {
        EXPECT_EQ(answer(app(), "launch_instance", R"({"id":")" + id + R"(","join":)" + join + "}"),
                  "\"join-unsupported\"")
            << join;
        ASSERT_TRUE(test::eventually([&] { return shell.payloads("game-exited").size() == ended + 1; }));
        ++ended;
    }
    EXPECT_TRUE(answer(app(), "launch_instance", R"({"id":")" + id + R"(","join":{"kind":"lan","target":"x"}})")
                    .starts_with("error: invalid args `join`"));
}

TEST_F(GameSessionsTest, OptionsAreSharedByHandAndAroundAGame) {
    const std::string a = instance("");
    const std::string b = instance("");
    test::write_text(store::instance_game_dir(root(), a) / "options.txt", "fov:1.0\nversion:1\n");
    EXPECT_EQ(answer(app(), "sync_now", R"({"id":")" + a + R"(","direction":"save"})"), R"(["options-modern.txt"])");
    EXPECT_EQ(answer(app(), "sync_now", R"({"id":")" + a + R"(","direction":"save"})"), "[]");
    EXPECT_EQ(answer(app(), "sync_now", R"({"id":")" + a + R"(","direction":"Save"})"), "error: unknown direction");
    EXPECT_EQ(answer(app(), "set_instance_sync", R"({"id":")" + b + R"(","on":false})"), "null");
    EXPECT_FALSE(store::load_instance(root(), b).sync_settings);

    // b does not share: its game starts and ends without the shared options.
    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + b + R"("})"), "null");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(store::instance_game_dir(root(), b) / "options.txt"));
    EXPECT_EQ(answer(app(), "set_instance_sync", R"({"id":")" + b + R"(","on":true})"), "null");
    ASSERT_EQ(answer(app(), "launch_instance", R"({"id":")" + b + R"("})"), "null");
    EXPECT_EQ(test::read_text(store::instance_game_dir(root(), b) / "options.txt"), "fov:1.0\n");
    EXPECT_TRUE(test::eventually([&] { return shell.payloads("game-exited").size() == 2; }));
}

TEST_F(GameSessionsTest, RecentPlaysAnswerTheNewestEntries) {
    const std::string id = instance("");
    test::write_text(session::played_servers_path(root(), id), R"([["lobby",2000],["hub",1000]])");
    auto all = nlohmann::json::parse(answer(app(), "recent_play", R"({"limit":1})"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["target"], "lobby");
    EXPECT_EQ(all[0]["instance_id"], id);
    EXPECT_EQ(answer(app(), "recent_play", R"({"limit":0})"), "[]");
    EXPECT_TRUE(answer(app(), "recent_play", R"({"limit":-1})").starts_with("error: invalid args `limit`"));
}

}  // namespace
}  // namespace qm::app
