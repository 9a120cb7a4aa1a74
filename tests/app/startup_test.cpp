/*
 * Checks how start-up builds the App from its data folder and how run_launcher drives a shell. The
 * cases cover default settings when none are stored, creation of the data subfolders, tolerance of
 * damaged files, the setup hook that reattaches running games and sets the window icon, exit code
 * 101 with a one-line stderr message for each fatal start-up failure, and removal of update
 * leftovers. App-based tests use the AppTest fixture's start(), root(), home() and shell. The
 * run_launcher tests pass a factory that builds the shell from the ShellConfig the launcher hands
 * over.
 */
#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/launcher.hpp"
#include "core/store/paths.hpp"
#include "support/env_var.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using test::read_text;
using test::write_text;

class StartUpTest : public test::AppTest {};

TEST_F(StartUpTest, MissingSettingsGiveDefaultsAndTheFoldersAppear) {
    App& a = start();
    EXPECT_EQ(a.data_dir, root());
    EXPECT_EQ(a.settings.copy(), store::default_settings());
    // Each of these folders must exist under the data root after start-up, even on a first run
    // with nothing stored.
    for (const char* dir : {"instances", "libraries", "assets", "versions", "runtimes", "cache"})
        EXPECT_TRUE(fs::is_directory(root() / dir)) << dir;
    // Defaults stay in memory only; the settings file appears only once something saves the
    // settings.
    EXPECT_FALSE(fs::exists(store::settings_path(root())));  // start-up never writes it
    EXPECT_NE(a.http, nullptr);
    EXPECT_TRUE(a.sessions.lock()->empty());
    EXPECT_FALSE(a.pack_install.busy());
    EXPECT_EQ(a.presence.get(), Presence{});
}

TEST_F(StartUpTest, LoadedSettingsReachMemoryAndPresence) {
    // The application id is kept as a string and reaches presence verbatim.
    write_text(store::settings_path(root()),
               R"({"setup_done":true,"discord_presence":true,"discord_application_id":"123456789012345678"})");
    App& a = start();
    EXPECT_TRUE(a.settings.copy().setup_done);
    EXPECT_TRUE(a.presence.get().enabled);
    EXPECT_EQ(a.presence.get().app_id, "123456789012345678");
}

TEST_F(StartUpTest, DamagedFilesDoNotStopStartUp) {
    // "instances" is a file, and the settings are not JSON.
    write_text(root() / "instances", "not a folder");
    // The settings text breaks off mid-object, so parsing fails and defaults are used.
    write_text(store::settings_path(root()), "{\"color\": ");
    App& a = start();
    EXPECT_EQ(a.settings.copy(), store::default_settings());
    // The unreadable settings file is left as it was instead of being overwritten with defaults.
    EXPECT_EQ(read_text(store::settings_path(root())), "{\"color\": ");
    // Listing still answers ok although the instances folder could not be created.
    auto listed = test::call(a, "list_instances");
    EXPECT_TRUE(listed.ok) << listed.body;
}

TEST_F(StartUpTest, ABrokenInstanceRecordIsSkipped) {
    // A record that is not valid JSON is dropped from the list; the command neither fails nor
    // shows it.
    write_text(root() / "instances" / "broken" / "instance.json", "{");
    App& a = start();
    auto listed = test::call(a, "list_instances");
    EXPECT_TRUE(listed.ok);
    EXPECT_EQ(listed.body, "[]");
}

TEST_F(StartUpTest, TheSetupHookReattachesAndSetsTheIcon) {
    std::vector<std::string> order;
    StartOptions options;
    // start_up calls scan_running with the data folder and hands the returned hook out through the
    // reattach pointer; setup_app runs it later.
    options.scan_running = [&](const fs::path& dir) -> ReattachHook {
        order.push_back("scan " + dir.filename().string());
        return [&](App& app) {
            order.push_back("reattach");
            app.sessions.lock()->emplace("pack", make_stop_signal());
        };
    };
    ReattachHook reattach;
    auto app = start_up(shell, options, &reattach);
    // Only the scan has run at this point; the hook it returned has not run yet.
    EXPECT_EQ(order, std::vector<std::string>{"scan quillmarsh"});
    shell.open_window({.label = "main"});
    // The main window is opened first because setup_app sets that window's icon after running the
    // hook.
    setup_app(*app, reattach);
    EXPECT_EQ(order.back(), "reattach");
    EXPECT_TRUE(app->sessions.lock()->contains("pack"));
    // The icon is set at 256x256 on the window labelled main, and that is the shell's last call.
    EXPECT_EQ(shell.calls().back(), "icon main 256x256");
}

TEST_F(StartUpTest, AFailingWindowIconIsReportedAndStartUpGoesOn) {
    App& a = start();
    shell.open_window({.label = "main"});
    shell.set_window_icon_fails(true);
    testing::internal::CaptureStderr();
    // An empty hook is allowed, and an icon failure goes only to stderr with a window icon prefix;
    // setup_app still returns normally.
    setup_app(a, {});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "window icon: icon refused\n");
}

// A shell whose event loop makes one call of each kind, as the page would.
class CallingShell : public test::RecordingShell {
public:
    explicit CallingShell(CommandHandler handler) : handler_(std::move(handler)) {}
    // Runs the setup first, as a real event loop would, then sends each command and blocks on its
    // promise, so the answers are recorded in order.
    int run(const std::function<void()>& setup) override {
        RecordingShell::run(setup);
        for (const char* name : {"app_version", "get_settings"}) {
            std::promise<test::Answer> answered;
            // The handler answers through a callback that may run on another thread; the promise
            // carries ok and body back to this one.
            handler_(name, "", [&](bool ok, std::string body) { answered.set_value({ok, std::move(body)}); });
            answers.push_back(answered.get_future().get());
        }
        // The exit code set here is what run returns, and run_launcher passes it on as 7.
        exit(7);
        return *exit_code();
    }
    std::vector<test::Answer> answers;

private:
    CommandHandler handler_;
};

TEST_F(StartUpTest, RunLauncherRunsTheShellAndAnswersCommands) {
    CallingShell* made = nullptr;
    // The factory receives the config carrying the data folder and the command handler that the
    // shell must route calls to.
    int code = run_launcher([&](const ShellConfig& config) {
        EXPECT_EQ(config.data_dir, root());
        auto shell = std::make_unique<CallingShell>(config.commands);
        made = shell.get();
        return shell;
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(made->run_count(), 1);
    auto calls = made->calls();
    // Index 1 holds the icon call, which shows that the setup hook had already run before any
    // command was sent.
    EXPECT_EQ(calls.at(1), "icon main 256x256");  // the setup hook ran inside run()
    ASSERT_EQ(made->answers.size(), 2u);
    // The version answer is JSON, hence the quotes inside the body.
    EXPECT_EQ(made->answers[0].body, "\"0.17.6\"");
    EXPECT_TRUE(made->answers[1].ok) << made->answers[1].body;
    // The launcher leaves its App and shell to the end of the process; the
    // shell is this test's to free.
    delete made;
}

TEST_F(StartUpTest, FatalStartUpFailuresEndWith101AndAMessage) {
    auto factory = [](const ShellConfig&) { return std::make_unique<test::RecordingShell>(); };
    struct Case {
        std::function<int()> run;
        std::string message;
    };
    StartOptions bad_http;
    // A throwing build_http is fatal and is reported with the http client prefix followed by the
    // error text.
    bad_http.build_http = []() -> net::HttpClientHandle { throw Error("no TLS backend"); };
    const Case cases[] = {
        {[&] { return run_launcher(factory, bad_http); }, "http client: no TLS backend\n"},
        {[&] {
             // A throwing factory, like a throwing run below, is reported with the general running
             // prefix.
             return run_launcher([](const ShellConfig&) -> std::unique_ptr<LauncherShell> {
                 throw std::runtime_error("cannot open display");
             });
         },
         "error while running quillmarsh: cannot open display\n"},
        {[&] {
             struct BrokenShell : test::RecordingShell {
                 int run(const std::function<void()>&) override { throw Error("web view cannot be created"); }
             };
             return run_launcher([](const ShellConfig&) { return std::make_unique<BrokenShell>(); });
         },
         "error while running quillmarsh: web view cannot be created\n"},
    };
    // Each case runs with stderr captured; every one must exit with 101 and print exactly its
    // expected line.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        int code = c.run();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_EQ(err, c.message);
    }

    // A broken endpoints override (end-to-end runs only) is fatal too.
    write_text(home() / "endpoints.json", R"({"no_such_key": 1})");
    // The override file has an unknown key, so reading the endpoints fails and the message starts
    // with the endpoints prefix.
    test::EnvVar endpoints("QUILLMARSH_ENDPOINTS", (home() / "endpoints.json").string());
    testing::internal::CaptureStderr();
    int code = run_launcher(factory);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(err.starts_with("endpoints: ")) << err;

    // So is a test CA that is not there: nothing runs with a client that would
    // not trust the services it was pointed at.
    write_text(home() / "endpoints.json", "{}");
    test::EnvVar ca("QUILLMARSH_TEST_CA", (home() / "no-ca.pem").string());
    testing::internal::CaptureStderr();
    // With the flag on, test_ca_file yields the variable's path; that file is absent, so building
    // the client fails before anything runs.
    code = run_launcher(factory, {.test_ca = test_ca_file(true)});
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "http client: CA file not found: " + (home() / "no-ca.pem").string() + "\n");

    // Without the automation flag the variable counts for nothing: the
    // launcher starts and trusts the system's roots alone.
    EXPECT_EQ(test_ca_file(false), std::nullopt);
    testing::internal::CaptureStderr();
    code = run_launcher(factory);
    err = testing::internal::GetCapturedStderr();
    // Start-up goes on with the system roots; any exit code other than 101 passes.
    EXPECT_NE(code, 101) << err;
    EXPECT_EQ(err.find("http client"), std::string::npos) << err;
}

TEST_F(StartUpTest, UpdateLeftoversBesideTheAppImageGo) {
    fs::path image = home() / "apps" / "Quillmarsh.AppImage";
    write_text(image, "image");
    write_text(home() / "apps" / "Quillmarsh.AppImage.old", "old");
    write_text(home() / "apps" / "other.old", "keep");
    {
        // Started by another AppImage: its variables name that program's file.
        test::EnvVar env("APPIMAGE", image.string());
        test::EnvVar dir("APPDIR", home().string());
        start();
    }
    // With APPDIR set alongside APPIMAGE, the .old file beside that image survives.
    EXPECT_TRUE(fs::exists(home() / "apps" / "Quillmarsh.AppImage.old"));
    destroy_app();
    {
        // RunningFromAppImage marks the image as this program's own, so start() removes exactly
        // that image's .old file and leaves other .old files and the image itself.
        test::RunningFromAppImage env(image);
        start();
    }
    EXPECT_FALSE(fs::exists(home() / "apps" / "Quillmarsh.AppImage.old"));
    EXPECT_TRUE(fs::exists(home() / "apps" / "other.old"));
    EXPECT_TRUE(fs::exists(image));
}

}  // namespace
}  // namespace qm::app
