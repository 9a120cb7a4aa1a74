/*
 * Builds the Java test game once per process, installs it into a data folder as a version complete
 * on disk, serves a Fabric loader for it from a test HTTPS server, and places a signed-in account
 * so a launch needs no sign-in traffic. test_game_jar compiles and packs the source on its first
 * call, and later calls return the same bytes; both install_test_game and route_test_game_fabric
 * use it. prepare_test_launch installs the game, writes the saved account, then calls
 * sign_in_test_player for the part held in memory.
 */
#include "support/test_game.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/account/accounts.hpp"
#include "core/platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {
namespace {

// Each behaviour is switched on by a system property. Without any, the game prints its three lines
// and exits with 0. args[0] is read unconditionally, so the version file must pass at least one
// game argument.
constexpr std::string_view game_source = R"(public class QmTestGame {
    public static void main(String[] args) throws Exception {
        System.out.println("out line one");
        System.out.println("player " + args[0]);
        System.err.println("err line " + System.getProperty("qm.err", "none"));
        if (System.getProperty("qm.args") != null) {
            for (String arg : args) System.out.println("arg " + arg);
        }
        String say = System.getProperty("qm.say");
        if (say != null) {
            for (String line : say.split("\\|")) System.out.println(line.replace('_', ' '));
        }
        if (System.getProperty("qm.env") != null) {
            for (String name : new java.util.TreeSet<>(System.getenv().keySet())) System.out.println("env " + name);
        }
        if (System.getProperty("qm.child") != null) {
            Process p = new ProcessBuilder("sleep", "30").start();
            System.out.println("child " + p.pid());
        }
        System.out.flush();
        String wait = System.getProperty("qm.wait");
        if (wait != null)
            while (!new java.io.File(wait).exists()) Thread.sleep(10);
        String last = System.getProperty("qm.last");
        if (last != null) {
            System.out.println(last.replace('_', ' '));
            System.out.flush();
        }
        long sleep = Long.getLong("qm.sleep", 0L);
        if (sleep > 0) Thread.sleep(sleep);
        System.exit(Integer.getInteger("qm.exit", 0));
    }
}
)";

void must_run(const std::string& program, std::vector<std::string> args, const fs::path& dir) {
    // Throws with the tool's standard error text when the tool exits with a non-zero status.
    auto result = platform::run({.program = program, .args = std::move(args), .working_dir = dir});
    if (result.outcome.status != 0) throw std::runtime_error(program + " failed: " + result.err);
}

}  // namespace

const std::string& test_game_jar() {
    // Both statics live until the process ends, and TempDir's destructor removes the folder at
    // exit. A function-local static is initialised once, even with concurrent first callers.
    static TempDir dir;
    static const std::string bytes = [] {
        write_text(dir / "QmTestGame.java", game_source);
        // --release 17 keeps the class runnable on the Java 17 that the version file asks for.
        must_run("javac", {"--release", "17", "QmTestGame.java"}, dir.path());
        must_run("jar", {"cf", "game.jar", "QmTestGame.class"}, dir.path());
        return read_text(dir / "game.jar");
    }();
    return bytes;
}

void install_test_game(const fs::path& root) {
    const std::string id(test_game_version);
    const fs::path folder = root / "versions" / id;
    // The only game argument is ${auth_player_name}, so the game's args[0], printed after
    // "player", is the player name. The client download entry is empty and there are no libraries.
    write_text(folder / (id + ".json"), R"({"id":")" + id + R"(","type":"release","mainClass":"QmTestGame",
        "downloads":{"client":{}},"libraries":[],"javaVersion":{"majorVersion":17},
        "arguments":{"jvm":["-cp","${classpath}"],"game":["${auth_player_name}"]}})");
    write_text(folder / (id + ".jar"), test_game_jar());
}

void route_test_game_fabric(HttpsServer& srv, std::string_view mc_version, std::string_view loader_version) {
    const std::string mc(mc_version), loader(loader_version);
    const std::string meta = srv.endpoints().fabric_meta.substr(srv.base().size()) + "/v2/versions/loader/" + mc;
    srv.route(meta, Reply::json(json::Value::array({json::Value{{"loader", {{"version", loader}, {"stable", true}}}}})
                                    .dump()));
    json::Value profile = {
        {"id", "fabric-loader-" + loader + "-" + mc},
        {"inheritsFrom", mc},
        {"type", "release"},
        {"mainClass", "QmTestGame"},
        {"libraries", json::Value::array({json::Value{{"name", "net.fabricmc:fabric-loader:" + loader},
                                                      {"url", srv.url("/maven.fabricmc.net/")}}})},
        {"arguments", {{"game", json::Value::array()}, {"jvm", json::Value::array()}}},
    };
    // The profile names QmTestGame as its main class, so starting the Fabric version runs the test
    // game.
    srv.route(meta + "/" + loader + "/profile/json", Reply::json(profile.dump()));
    // The path follows the Maven layout under the library URL given in the profile: group
    // net.fabricmc becomes net/fabricmc, then the artifact, the version and the file name. The
    // loader library therefore resolves here and downloads the game's jar.
    srv.route("/maven.fabricmc.net/net/fabricmc/fabric-loader/" + loader + "/fabric-loader-" + loader + ".jar",
              Reply::ok(test_game_jar()));
}

void prepare_test_launch(const fs::path& root, account::LoginCache& cache, store::Settings& settings) {
    install_test_game(root);
    // The saved account record is written to disk with the uuid and the name "Steve".
    account::write_accounts(root, {{std::string(test_player_uuid), "Steve", "saved-refresh"}});
    sign_in_test_player(cache, settings);
}

void sign_in_test_player(account::LoginCache& cache, store::Settings& settings) {
    const std::string uuid(test_player_uuid);
    cache.lock()->insert_or_assign(
        uuid, account::CachedLogin{{"Steve", uuid, "mc-token"}, std::chrono::steady_clock::now() + std::chrono::hours(1)});
    settings.active_account = uuid;
    settings.java_path = "/usr/bin/java";
}

}  // namespace qm::test
