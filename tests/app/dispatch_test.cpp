/*
 * Checks the command dispatcher: exact lookup by name, argument errors that name the key and the
 * command, optional arguments, and the two ways a command runs. Sync bodies answer on the caller's
 * thread before dispatch_command returns; task bodies run on other threads, may block, and many
 * run at once. Each call gets exactly one answer through the callback, which takes an ok flag and
 * a body, whatever the body throws. Small CommandTables built here feed dispatch_command directly;
 * the launcher's own table is checked for its full set of commands, and the log, stop and cancel
 * commands are tried through the started app.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "core/error.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using test::Answer;
using test::call;

class DispatchTest : public test::AppTest {};

TEST_F(DispatchTest, UnknownWronglyCasedAndEmptyNamesAreNotFound) {
    start();
    // Lookup is exact: wrong case and a trailing space count as unknown names, as does the empty
    // name.
    for (std::string name : {"no_such_command", "Get_Log", "GET_LOG", "get_log ", ""}) {
        Answer a = call(app(), name, "{}");
        EXPECT_FALSE(a.ok);
        // The name is echoed as given, so the empty name answers "Command  not found" with two
        // spaces.
        EXPECT_EQ(a.body, "Command " + name + " not found");
    }
}

TEST_F(DispatchTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    start();
    struct Case {
        const char* command;
        const char* args;
        const char* expected;  // the start of the error text
    };
    // Errors read "invalid args `key` for command `name`: " and the reader's reason; only the
    // start is compared, and when the whole text is no object or no JSON the key part is left out.
    const Case cases[] = {
        // Missing required key; a snake-case spelling of the key does not count.
        {"get_log", "{}", "invalid args `id` for command `get_log`: command get_log missing required key id"},
        {"open_url", R"({"URL":"https://a.b"})",
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        // Wrong type: the reader's description follows.
        {"get_log", R"({"id":5})", "invalid args `id` for command `get_log`: invalid type: integer `5`"},
        {"clear_log", R"({"id":null})", "invalid args `id` for command `clear_log`: invalid type: null"},
        {"save_settings", R"({"settings":[]})", "invalid args `settings` for command `save_settings`: "},
        {"save_settings", R"({"settings":{"pixel_scale":"big"}})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"big\""},
        // Not an object / not JSON.
        {"get_log", "[1]", "invalid args for command `get_log`: "},
        {"get_log", "{\"id\":", "invalid args for command `get_log`: "},
    };
    for (const auto& c : cases) {
        Answer a = call(app(), c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args;
        EXPECT_TRUE(a.body.starts_with(c.expected)) << c.args << "\n got: " << a.body;
    }
}

// Each call is wrong in more than one way or lacks keys, and the error names the first parameter
// in the command's own order.
TEST_F(DispatchTest, TheFirstFailingArgumentInParameterOrderDecides) {
    start();
    struct Case {
        const char* command;
        const char* args;
        const char* key;  // the argument the error names
    };
    // With name given, a missing mcVersion is reported before loader's wrong type, so mcVersion
    // comes before loader in that order.
    const Case cases[] = {
        {"create_instance", "{}", "name"},
        {"create_instance", R"({"name":"Pack","loader":5})", "mcVersion"},
        {"rename_instance", R"({"name":1})", "id"},
        {"set_instance_memory", R"({"mb":"x"})", "id"},
        {"open_instance_folder", R"({"folder":1})", "id"},
        {"set_instance_icon", R"({"id":1})", "id"},
        {"set_instance_icon", R"({"id":"pack","path":1})", "path"},
    };
    for (const auto& c : cases) {
        Answer a = call(app(), c.command, c.args);
        EXPECT_FALSE(a.ok);
        const std::string start = "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: ";
        EXPECT_TRUE(a.body.starts_with(start)) << c.command << " " << c.args << "\n got: " << a.body;
    }
}

TEST_F(DispatchTest, OptionalArgumentsTakeMissingAndNullAsNone) {
    start();
    CommandTable table;
    std::mutex m;
    std::vector<std::string> seen;
    // Records what opt<bool> gave for each call; the lock guards `seen` against any call on
    // another thread.
    table.sync("probe", [&](App&, const Args& a) {
        auto extra = a.opt<bool>("extra");
        std::lock_guard lock(m);
        seen.push_back(extra ? (*extra ? "true" : "false") : "none");
    });
    // An unrelated key, null, true, and an empty argument text; the empty text is taken as no
    // arguments rather than as bad JSON.
    for (const char* args : {R"({"id":"x"})", R"({"extra":null})", R"({"extra":true})", ""})
        dispatch_command(app(), table, "probe", args, [](bool ok, std::string body) { EXPECT_TRUE(ok) << body; });
    // The order matches the calls because a sync body finishes before dispatch_command returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "none", "true", "none"}));
    // A present optional of the wrong type is still refused.
    Answer bad;
    // The callback sets `bad` before dispatch_command returns, so it can be read right after.
    dispatch_command(app(), table, "probe", R"({"extra":"yes"})", [&](bool ok, std::string body) {
        bad = {ok, std::move(body)};
    });
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.body.starts_with("invalid args `extra` for command `probe`: invalid type")) << bad.body;
}

TEST_F(DispatchTest, SyncCommandsAnswerBeforeDispatchReturnsTasksRunOnThePool) {
    start();
    CommandTable table;
    std::thread::id sync_thread, task_thread;
    // The body returns nothing and is answered with the body "null".
    table.sync("s", [&](App&, const Args&) { sync_thread = std::this_thread::get_id(); });
    std::atomic<bool> release{false};
    table.task("t", [&](App&, const Args&) {
        task_thread = std::this_thread::get_id();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A returned string is answered JSON-encoded, with its quotes.
        return "done";
    });

    std::optional<Answer> sync_answer;
    dispatch_command(app(), table, "s", "{}", [&](bool ok, std::string body) { sync_answer = {ok, std::move(body)}; });
    ASSERT_TRUE(sync_answer.has_value());
    EXPECT_TRUE(sync_answer->ok);
    EXPECT_EQ(sync_answer->body, "null");
    EXPECT_EQ(sync_thread, std::this_thread::get_id());

    std::atomic<int> task_answers{0};
    std::string task_body;
    dispatch_command(app(), table, "t", "{}", [&](bool, std::string body) {
        task_body = std::move(body);
        ++task_answers;
    });
    // The task still spins on `release`, yet dispatch_command has already returned, so the body is
    // not on this thread.
    EXPECT_EQ(task_answers, 0);  // the body blocks, yet dispatch returned
    release = true;
    // Polls for up to about two seconds for the task's answer.
    for (int i = 0; i < 2000 && task_answers == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(task_answers, 1);
    EXPECT_EQ(task_body, "\"done\"");
    EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, EveryCallIsAnsweredOnceWhateverTheBodyThrows) {
    start();
    CommandTable table;
    // The context is put before the thrown error's message, giving "outer: inner".
    table.task("qm_error", [](App&, const Args&) -> json::Value {
        with_context("outer", [] { throw Error("inner"); });
        return nullptr;
    });
    table.task("std_error", [](App&, const Args&) -> json::Value { throw std::runtime_error("boom"); });
    table.task("odd_throw", [](App&, const Args&) -> json::Value { throw 42; });
    table.sync("sync_throw", [](App&, const Args&) -> json::Value { throw Error("sync failed"); });
    struct Case {
        const char* name;
        const char* body;
    };
    for (Case c : {Case{"qm_error", "outer: inner"}, Case{"std_error", "boom"},
                   Case{"odd_throw", "command odd_throw failed"}, Case{"sync_throw", "sync failed"}}) {
        std::mutex m;
        std::condition_variable cv;
        int answers = 0;
        Answer got;
        dispatch_command(app(), table, c.name, "{}", [&](bool ok, std::string body) {
            std::lock_guard lock(m);
            ++answers;
            got = {ok, std::move(body)};
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers > 0; })) << c.name;
        lock.unlock();
        // Waits a little after the first answer so that a second answer would be seen in the
        // count.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.lock();
        EXPECT_EQ(answers, 1) << c.name;
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.body, c.body);
    }
}

TEST_F(DispatchTest, ManyBlockingTasksRunAtOnce) {
    // Command bodies block (dialogs, downloads); more of them than a small
    // fixed pool would hold must still run side by side.
    start();
    CommandTable table;
    // Each of the 12 bodies waits until all 12 have arrived; a pool with fewer threads could never
    // get them all in, and every body would time out after ten seconds and answer false.
    constexpr int n = 12;
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    table.task("wait_for_all", [&](App&, const Args&) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == n; });
    });
    std::atomic<int> yes{0}, answers{0};
    for (int i = 0; i < n; ++i)
        dispatch_command(app(), table, "wait_for_all", "", [&](bool ok, std::string body) {
            if (ok && body == "true") ++yes;
            ++answers;
        });
    // Polls for up to about ten seconds until every call has answered.
    for (int i = 0; i < 10000 && answers < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(yes, n);
}

TEST_F(DispatchTest, TheLauncherTableRegistersEveryCommandWithItsKind) {
    // Built on its own, without start().
    CommandTable table = launcher_commands();
    for (const char* name : {"get_log", "clear_log", "stop_instance", "cancel_pack_install", "restart_app",
                             "app_version", "system_memory_mb"}) {
        const Command* c = table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->runs, Runs::sync) << name;
    }
    for (const char* name : {"list_instances", "create_instance", "delete_instance", "duplicate_instance",
                             "rename_instance", "set_instance_memory", "open_instance_folder", "set_instance_icon",
                             "clear_instance_icon", "get_settings", "save_settings", "pick_pack_file", "pick_image",
                             "open_url", "check_update", "apply_update", "minecraft_versions", "version_images",
                             "ms_login", "list_accounts", "refresh_account_skins", "remove_account", "player_info",
                             "refresh_skin", "launch_instance", "running_instances", "open_console", "recent_play",
                             "sync_now", "set_instance_sync", "search_modpacks", "modrinth_pack_versions",
                             "curseforge_pack_versions", "project_details", "list_content", "toggle_content",
                             "remove_content", "add_files", "search_content", "install_content", "set_content_group",
                             "list_worlds", "list_screenshots", "list_mods", "search_mods", "install_mod",
                             "mod_dependencies", "identify_mods", "toggle_mod", "remove_mod", "check_mod_updates",
                             "update_mods", "install_modrinth_pack", "install_curseforge_pack", "import_pack_file",
                             "modpack_contents", "export_instance", "dismiss_missing"}) {
        const Command* c = table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->runs, Runs::task) << name;
    }
    // Every command the front end calls, and nothing besides.
    EXPECT_EQ(table.size(), 65u);
    // Registering a name that is already in the table throws.
    EXPECT_THROW(table.sync("get_log", [](App&, const Args&) {}), Error);
}

TEST_F(DispatchTest, GetLogAndClearLog) {
    start();
    // An id that is no id answers an empty list and creates no buffer.
    for (const char* args : {R"({"id":"../x"})", R"({"id":"a/b"})", R"({"id":""})"}) {
        Answer a = call(app(), "get_log", args);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.body, "[]");
        EXPECT_EQ(call(app(), "clear_log", args).body, "null");
    }
    EXPECT_TRUE(app().logs.lock()->empty());

    // A valid id that never ran: empty, and the buffer stays.
    EXPECT_EQ(call(app(), "get_log", R"({"id":"pack"})").body, "[]");
    // A valid id creates its buffer on first read, and log_buffer hands out the same buffer for
    // the same id each time.
    EXPECT_EQ(app().logs.lock()->size(), 1u);
    EXPECT_EQ(log_buffer(app(), "pack"), log_buffer(app(), "pack"));

    {
        auto buffer = log_buffer(app(), "pack");
        // The buffer's lines are guarded by its own mutex.
        std::lock_guard lock(buffer->mutex);
        buffer->lines = {"first", "second \"quoted\""};
    }
    // Lines are answered as a JSON array with their quotes escaped.
    EXPECT_EQ(call(app(), "get_log", R"({"id":"pack"})").body, R"(["first","second \"quoted\""])");
    EXPECT_EQ(call(app(), "clear_log", R"({"id":"pack"})").body, "null");
    EXPECT_EQ(call(app(), "get_log", R"({"id":"pack"})").body, "[]");
}

TEST_F(DispatchTest, StopInstanceSignalsTheGameAndItsExtraWindowsOnly) {
    start();
    // Only "pack" and "pack#<n>" belong to the instance "pack"; "pack2" merely shares a prefix,
    // and "pack-2#1" is another instance's extra window.
    auto main = make_stop_signal(), extra = make_stop_signal(), other = make_stop_signal(),
         longer = make_stop_signal(), longer_extra = make_stop_signal();
    {
        auto sessions = app().sessions.lock();
        (*sessions)["pack"] = main;
        (*sessions)["pack#2"] = extra;
        (*sessions)["pack2"] = longer;
        (*sessions)["pack-2#1"] = longer_extra;  // another instance's extra window
        (*sessions)["other"] = other;
    }
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":"pack"})").body, "null");
    EXPECT_TRUE(main->stopped());
    EXPECT_TRUE(extra->stopped());
    EXPECT_FALSE(longer->stopped());
    EXPECT_FALSE(longer_extra->stopped());
    EXPECT_FALSE(other->stopped());
    // An id with no session still answers null.
    EXPECT_EQ(call(app(), "stop_instance", R"({"id":"nothing"})").body, "null");

    EXPECT_EQ(call(app(), "cancel_pack_install").body, "null");  // empty slot
    // Takes the install slot as a running install would.
    auto install = app().pack_install.claim();
    EXPECT_EQ(call(app(), "cancel_pack_install").body, "null");
    // The cancel has signalled the install, so waiting with no timeout succeeds at once.
    EXPECT_TRUE(install->wait_for(std::chrono::milliseconds(0)));
    // The command does not release the slot; it stays busy until the install's own release.
    EXPECT_TRUE(app().pack_install.busy());  // the install clears its own slot
    app().pack_install.release();
}

}  // namespace
}  // namespace qm::app
