/*
 * Drives run_loader_installer end to end against a local HTTPS server that serves a small Java
 * installer jar and its .sha1 file. The suite compiles that Java program once, and every test
 * shares its bytes and the java path through static members. The program writes its arguments and
 * working folder into the data folder, then follows installer-script.txt line by line. The tests
 * cover the success path and caching, how a failure's output is summarised, refusals before
 * launch, killing on timeout or stop together with its child process, and serialising runs for one
 * version id.
 */
#include <sys/types.h>

#include <atomic>
#include <charconv>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/game/loaders.hpp"
#include "core/game/versions.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "game/game_test_util.hpp"
#include "support/https_server.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

using namespace std::chrono_literals;
using store::Loader;
using test::HttpsServer;
using test::Reply;
using testing::error_of;
using testing::fixture;

// A stand-in for a loader installer. It records its arguments and working
// folder, then follows the script "installer-script.txt" in the data folder
// (its last argument), one command a line.
constexpr std::string_view installer_source = R"(
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

public class FakeInstaller {
    public static void main(String[] args) throws Exception {
        Path data = Paths.get(args[args.length - 1]);
        Files.writeString(data.resolve("installer-args.txt"),
            String.join(" ", args) + "\n" + Paths.get("").toAbsolutePath() + "\n");
        for (String line : Files.readAllLines(data.resolve("installer-script.txt"))) {
            int space = line.indexOf(' ');
            String cmd = space < 0 ? line : line.substring(0, space);
            String arg = space < 0 ? "" : line.substring(space + 1);
            switch (cmd) {
                case "out": System.out.print(arg + "\n"); break;
                case "outcr": System.out.print(arg + "\r\n"); break;
                case "err": System.err.println(arg); break;
                case "copy": {
                    String[] p = arg.split(" ");
                    Path to = data.resolve(p[1]);
                    Files.createDirectories(to.getParent());
                    Files.copy(data.resolve(p[0]), to, StandardCopyOption.REPLACE_EXISTING);
                    break;
                }
                case "log": Files.writeString(data.resolve("installer-log.txt"), arg + "\n",
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND); break;
                case "sleep": Thread.sleep(Long.parseLong(arg)); break;
                case "child": {
                    Process p = new ProcessBuilder("sleep", "60").start();
                    Files.writeString(data.resolve("child.pid"), Long.toString(p.pid()));
                    break;
                }
                case "pid": Files.writeString(data.resolve("installer.pid"),
                    Long.toString(ProcessHandle.current().pid())); break;
                case "exit": System.out.flush(); System.exit(Integer.parseInt(arg));
            }
        }
        System.out.flush();
    }
}
)";

// The id that a successful run returns; scripts copy the fixture version JSON to
// versions/<id>/<id>.json, whose presence marks the loader as installed.
const std::string forge_id = "1.20.1-forge-47.4.9";
// Server paths expected for forge 1.20.1/47.4.9 and neoforge 21.1.248; each also gets a ".sha1"
// sibling.
const std::string forge_jar = "/maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.4.9/forge-1.20.1-47.4.9-installer.jar";
const std::string neo_jar = "/maven.neoforged.net/releases/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-installer.jar";

class LoaderInstaller : public ::testing::Test {
protected:
    // javac, jar and java must be on PATH; value() throws if java is not found, failing the whole
    // suite.
    static void SetUpTestSuite() {
        build_ = std::make_unique<test::TempDir>();
        test::write_text(*build_ / "src/FakeInstaller.java", installer_source);
        auto javac = platform::run({.program = "javac", .args = {"-d", (*build_ / "classes").string(),
                                                                 (*build_ / "src/FakeInstaller.java").string()}});
        ASSERT_EQ(javac.outcome.status, 0) << javac.err;
        auto jar = platform::run({.program = "jar",
                                  .args = {"cfe", (*build_ / "installer.jar").string(), "FakeInstaller", "-C",
                                           (*build_ / "classes").string(), "."}});
        ASSERT_EQ(jar.outcome.status, 0) << jar.err;
        jar_ = test::read_text(*build_ / "installer.jar");
        java_ = platform::find_in_path("java").value();
    }
    static void TearDownTestSuite() { build_.reset(); }

    // Each test has its own server and data folder. The checksum body follows sha1sum's "hash
    // name" layout.
    LoaderInstaller() {
        for (const auto& path : {forge_jar, neo_jar}) {
            srv.route(path, Reply::ok(jar_));
            srv.route(path + ".sha1", Reply::ok(crypto::hex_digest(crypto::Algo::sha1, jar_) + "  installer.jar\n"));
        }
        test::write_text(data / "forge-version.json", fixture("loaders/forge-1.20.1-47.4.9-version.json"));
    }

    void script(std::string_view text) { test::write_text(data / "installer-script.txt", text); }

    // The defaults match the forge route, so run() alone installs 1.20.1-forge-47.4.9.
    std::string run(Loader loader = Loader::forge, std::string_view mc = "1.20.1", std::string_view version = "47.4.9",
                    StopSignal* stop = nullptr, std::chrono::milliseconds limit = installer_time_limit) {
        return run_loader_installer(*client, endpoints, data.path(), loader, mc, version, java_, stop, limit);
    }

    HttpsServer srv;
    net::Endpoints endpoints = srv.endpoints();
    net::HttpClientHandle client = srv.client();
    test::TempDir data;

    // static inline, so the build folder and jar bytes are shared by every test, and
    // TearDownTestSuite deletes the folder.
    static inline std::unique_ptr<test::TempDir> build_;
    static inline std::string jar_;
    static inline fs::path java_;
};

// The installer is given --installClient and the data folder, and is started in the data folder. A
// missing launcher_profiles.json is created with empty profiles. The downloaded jar is cached as
// cache/installer-<id>.jar.
TEST_F(LoaderInstaller, RunsTheCheckedInstallerOnTheDataFolderOnce) {
    script("out installing\ncopy forge-version.json versions/" + forge_id + "/" + forge_id + ".json\n");
    EXPECT_EQ(run(), forge_id);
    // The program's own arguments and its working folder (the jar is the one fetched into the cache).
    EXPECT_EQ(test::read_text(data / "installer-args.txt"),
              "--installClient " + data.path().string() + "\n" + data.path().string() + "\n");
    EXPECT_EQ(test::read_text(data / "launcher_profiles.json"), R"({"profiles":{}})");
    EXPECT_EQ(test::read_text(data / "cache" / ("installer-" + forge_id + ".jar")), jar_);

    // Installed: nothing is fetched or run again.
    fs::remove(data / "installer-args.txt");
    EXPECT_EQ(run(), forge_id);
    EXPECT_FALSE(fs::exists(data / "installer-args.txt"));
    EXPECT_EQ(srv.count(forge_jar), 1u);
    EXPECT_EQ(srv.count(forge_jar + ".sha1"), 1u);
}

// Only stdout is kept: a stderr-only failure leaves an empty summary. CRLF and LF endings both
// split lines. Of the eight stdout lines, the last six (3 to 8) are joined with " | ". An exit of
// 0 that writes no version file is still a failure. An existing launcher_profiles.json is left as
// it was.
TEST_F(LoaderInstaller, FailuresCarryTheLastSixLinesOfOutput) {
    test::write_text(data / "launcher_profiles.json", R"({"profiles": {"a": {}}})");
    struct Case {
        std::string script, error;
    };
    const Case cases[] = {
        {"err only on stderr\nexit 1\n", "loader installer failed: "},
        {"outcr 1\nout 2\noutcr 3\nout 4\nout 5\nout 6\nout 7\nerr e\nout 8\nexit 2\n",
         "loader installer failed: 3 | 4 | 5 | 6 | 7 | 8"},
        {"out done, but wrote nothing\n", "loader installer failed: done, but wrote nothing"},
    };
    for (const auto& c : cases) {
        script(c.script);
        EXPECT_EQ(error_of([&] { run(Loader::neoforge, "1.21.1", "21.1.248"); }), c.error) << c.script;
    }
    EXPECT_EQ(srv.count(neo_jar), 1u);  // the installer kept in the cache is reused
    EXPECT_EQ(test::read_text(data / "launcher_profiles.json"), R"({"profiles": {"a": {}}})");
}

// Version strings with "..", '/', '\\' or '?' are refused. A checksum body is accepted only if its
// first token is 40 hex characters; uppercase is accepted, so 40 'A' is parsed and then fails as a
// mismatch, and the installer is never started.
TEST_F(LoaderInstaller, RefusalsBeforeAnythingRuns) {
    for (std::string_view bad : {"../1.20.1", "1.20.1/x", "1.20\\1", "1.20.1?a"})
        EXPECT_EQ(error_of([&] { run(Loader::forge, bad); }), "bad version string") << bad;

    for (const std::string& body : {std::string(), std::string("  \n"), std::string("abc installer.jar"), std::string(41, 'a')}) {
        srv.route(forge_jar + ".sha1", Reply::ok(body));
        EXPECT_EQ(error_of([&] { run(); }), "installer checksum missing") << body;
    }
    srv.route(forge_jar + ".sha1", Reply::ok(std::string(40, 'A')));
    EXPECT_NE(error_of([&] { run(); }).find("sha1 mismatch"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "installer-args.txt"));

    srv.route(forge_jar + ".sha1", Reply::ok(crypto::hex_digest(crypto::Algo::sha1, jar_)));
    auto error = error_of([&] {
        // A java path that does not exist makes the launch itself fail.
        run_loader_installer(*client, endpoints, data.path(), Loader::forge, "1.20.1", "47.4.9", data / "no-java");
    });
    EXPECT_TRUE(error.starts_with("failed to run loader installer: ")) << error;
}

// An installer that outlives its limit, or whose launch is stopped, is killed
// together with what it started, and reaped.
TEST_F(LoaderInstaller, TimedOutAndStoppedInstallersAreKilledWithTheirGroup) {
    // The script records both pids and then sleeps far past any limit tried.
    script("pid\nchild\nsleep 60000\n");
    // The pid a file names, once it is written whole.
    auto read_pid = [&](const char* name) -> std::optional<int> {
        auto text = store::read_file_if_exists(data / name);
        int pid = 0;
        if (!text || std::from_chars(text->data(), text->data() + text->size(), pid).ec != std::errc()) return {};
        return pid;
    };
    auto pid_of = [&](const char* name) { return read_pid(name).value_or(0); };

    // The limit counts from the start of Java, which a busy machine slows
    // down: it doubles until the installer got as far as starting its child.
    bool started_child = false;
    // Limits of 2, 4, 8, 16, 32 and 64 seconds are tried at most, and each must still end in a
    // timeout.
    for (auto limit = 2s; !started_child && limit <= 64s; limit *= 2) {
        fs::remove(data / "installer.pid");
        fs::remove(data / "child.pid");
        ASSERT_EQ(error_of([&] { run(Loader::forge, "1.20.1", "47.4.9", nullptr, limit); }),
                  "loader installer timed out");
        started_child = read_pid("installer.pid") && read_pid("child.pid");
    }
    ASSERT_TRUE(started_child);
    // Both the installer and the sleep child it started must be gone afterwards.
    for (const char* name : {"installer.pid", "child.pid"}) EXPECT_TRUE(test::wait_until_not_running(pid_of(name)));
    fs::remove(data / "installer.pid");
    fs::remove(data / "child.pid");

    StopSignal stop;
    // Stops only once the child pid is written, so the stop arrives while the installer is
    // sleeping.
    std::thread stopper([&] {
        test::eventually([&] { return read_pid("child.pid").has_value(); });
        stop.notify();
    });
    EXPECT_EQ(error_of([&] { run(Loader::forge, "1.20.1", "47.4.9", &stop); }), "loader installer stopped");
    stopper.join();
    ASSERT_TRUE(read_pid("child.pid"));
    for (const char* name : {"installer.pid", "child.pid"}) EXPECT_TRUE(test::wait_until_not_running(pid_of(name)));
}

// Two concurrent runs for the same id must not overlap: the log holds one start/end pair, so the
// second waits and then finds the version installed. The jar is fetched once.
TEST_F(LoaderInstaller, OneInstallerPerVersionIdAtATime) {
    script("log start\nsleep 500\ncopy forge-version.json versions/" + forge_id + "/" + forge_id + ".json\nlog end\n");
    std::string first, second;
    std::thread other([&] { first = error_of([&] { run(); }); });
    second = error_of([&] { run(); });
    other.join();
    EXPECT_EQ(first, "no error");
    EXPECT_EQ(second, "no error");
    EXPECT_EQ(test::read_text(data / "installer-log.txt"), "start\nend\n");
    EXPECT_EQ(srv.count(forge_jar), 1u);
}

}  // namespace
}  // namespace qm::game
