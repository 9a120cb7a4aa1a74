/*
 * Drives install_version_files against a local HTTPS mirror and checks three things: what lands
 * under the data folder, which routes the server saw, and which progress events were recorded.
 * Each test registers a mirror version or writes version files by hand, then calls install through
 * the fixture. The fixture joins the shared client, endpoints, event recorder, settings and stop
 * signal into one VersionInstall. Cases cover vanilla runs and repeats, per-session natives
 * folders, the choice and download of Java, Fabric and Forge profiles, a missing client download,
 * a failed download and a stop.
 */
#include "core/game/install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/crypto.hpp"
#include "core/game/java.hpp"
#include "core/store/paths.hpp"
#include "game/game_test_util.hpp"
#include "support/event_recorder.hpp"
#include "support/game_mirror.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::GameMirror;
using test::MirrorVersion;
using test::read_text;
using test::Reply;
using test::write_text;
using testing::error_of;

// Builds the exact compact JSON text a progress event carries, so recorded payloads are compared
// as whole strings; progress("assets", 0, 20) is what the first assets event of a 20-object
// version must equal.
std::string progress(std::string_view stage, std::size_t done, std::size_t total) {
    return json::dump_compact(net::Progress{std::string(stage), done, total}.to_json());
}

// The names of the files directly in a folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    // Lists only direct entries by file name, without descending, so a leftover such as stale.so
    // would show up as an extra name in a set comparison.
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// A Java installation that only its "release" file describes: the selection
// reads the major from there and never starts it.
fs::path fake_jdk(const fs::path& home, std::string_view version) {
    // The version goes in double quotes after JAVA_VERSION, and bin/java below sits two folders
    // under this file.
    write_text(home / "release", "JAVA_VERSION=\"" + std::string(version) + "\"\n");
    // The script only exits with status 1, so it prints no version banner if started.
    write_text(home / "bin" / "java", "#!/bin/sh\nexit 1\n");
    return home / "bin" / "java";
}

// Each test gets a fresh data root from DataDirTest, and the constructor lays down the store's
// folders before any install runs.
class InstallTest : public test::DataDirTest {
protected:
    InstallTest() { store::ensure_data_dirs(root()); }

    // Session 0 is the default window; any other number unpacks natives into a folder named after
    // it, as natives-2 shows below. The stop signal goes in by address, so a notify from another
    // thread reaches a run in progress.
    PreparedVersion install(const store::Instance& instance, std::uint32_t session = 0) {
        return install_version_files(VersionInstall{.client = *client,
                                                    .endpoints = endpoints,
                                                    .sink = events,
                                                    .data = root(),
                                                    .session = session,
                                                    .stop = &stop},
                                     instance, settings);
    }

    // Every instance has the id "inst", so game and natives folders land under instances/inst;
    // loader and Java fields start unset.
    static store::Instance vanilla(std::string mc_version) {
        return store::Instance{.id = "inst", .name = "Inst", .mc_version = std::move(mc_version)};
    }

    // The "progress" payloads of one stage, in order.
    std::vector<std::string> stage_events(std::string_view stage) const {
        std::vector<std::string> out;
        // Matches the stage field as compact JSON writes it, with no space after the colon, so
        // payloads of other stages never match.
        const std::string key = "\"stage\":\"" + std::string(stage) + "\"";
        for (auto& p : events.progress())
            if (p.find(key) != std::string::npos) out.push_back(p);
        return out;
    }

    // Declaration order matters: the mirror is built on the server, and the client and endpoints
    // come from the server and mirror, so each member must follow what it uses.
    test::HttpsServer srv;
    GameMirror mirror{srv};
    net::HttpClientHandle client = srv.client();
    net::Endpoints endpoints = mirror.endpoints();
    EventRecorder events;
    // settings and stop are shared by every install in one test, so a Java path set or a stop
    // notified earlier carries into later installs.
    store::Settings settings;
    StopSignal stop;
};

TEST_F(InstallTest, VanillaInstallsEverythingOnceAndARepeatDownloadsNothing) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 5, .natives = 2, .assets = 20});

    PreparedVersion first = install(vanilla(v.id));

    for (const auto& f : v.files) {
        EXPECT_EQ(read_text(root() / f.path), f.bytes) << f.path;
        // Each route was hit exactly once, so no file was fetched twice in one run.
        EXPECT_EQ(srv.count(f.route), 1u) << f.route;
    }
    EXPECT_EQ(first.version.id, v.id);
    EXPECT_EQ(first.game_dir, root() / "instances" / "inst" / "minecraft");
    EXPECT_TRUE(fs::is_directory(first.game_dir));
    EXPECT_EQ(first.libraries.size() + 1, v.library_jobs);  // the client jar is no library
    for (const auto& lib : first.libraries) EXPECT_TRUE(fs::is_regular_file(lib.path)) << lib.path;
    EXPECT_EQ(first.natives_path, root() / "instances" / "inst" / "natives");
    std::set<std::string> natives;
    for (const auto& [name, bytes] : v.natives) {
        natives.insert(name);
        EXPECT_EQ(read_text(first.natives_path / name), bytes);
    }
    EXPECT_EQ(names_in(first.natives_path), natives);
    // The version asks for Java 16; the machine's JDK (17 or newer) serves.
    EXPECT_GE(java_major(first.java).value_or(0), 16u) << first.java;

    auto libs = stage_events("libraries");
    auto assets = stage_events("assets");
    ASSERT_FALSE(libs.empty());
    ASSERT_FALSE(assets.empty());
    // Each stage opens at zero of its total and closes at total of total; library_jobs counts the
    // client jar too.
    EXPECT_EQ(libs.front(), progress("libraries", 0, v.library_jobs));
    EXPECT_EQ(libs.back(), progress("libraries", v.library_jobs, v.library_jobs));
    EXPECT_EQ(assets.front(), progress("assets", 0, v.asset_objects));
    EXPECT_EQ(assets.back(), progress("assets", v.asset_objects, v.asset_objects));
    // No java events: the machine's own Java met the version's need, so no runtime was fetched.
    EXPECT_TRUE(stage_events("java").empty());

    // A repeat: file checks only, and the natives folder emptied and refilled.
    const std::size_t requests = mirror.requests();
    // A file the install did not place; it must be gone after the repeat.
    write_text(first.natives_path / "stale.so", "left from the last start");
    const std::size_t seen = events.progress().size();
    PreparedVersion again = install(vanilla(v.id));

    // No new mirror requests: the repeat only checks files already on disk.
    EXPECT_EQ(mirror.requests(), requests);
    const std::vector<std::string> all = events.progress();
    // Only events after the first run are compared: with nothing to fetch, each stage sends its
    // opening and closing event and nothing between.
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              (std::vector<std::string>{
                  progress("libraries", 0, v.library_jobs), progress("libraries", v.library_jobs, v.library_jobs),
                  progress("assets", 0, v.asset_objects), progress("assets", v.asset_objects, v.asset_objects)}));
    EXPECT_EQ(names_in(again.natives_path), natives);
    EXPECT_EQ(again.java, first.java);

    // An extra window's session unpacks into a folder of its own.
    PreparedVersion extra = install(vanilla(v.id), 2);
    EXPECT_EQ(extra.natives_path, root() / "instances" / "inst" / "natives-2");
    EXPECT_EQ(names_in(extra.natives_path), natives);
    // Unpacking for session 2 left the default session's natives folder as it was.
    EXPECT_EQ(names_in(again.natives_path), natives);
}

TEST_F(InstallTest, ConfiguredJavaOfTheInstanceWinsOverTheSettings) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 1, .natives = 0, .assets = 1});
    const fs::path of_instance = fake_jdk(home() / "jdk-a", "16.0.2");
    const fs::path of_settings = fake_jdk(home() / "jdk-b", "16.0.2");

    // Each case gives the instance's and the settings' Java path and the executable expected; both
    // fakes report major 16, so only the order of preference decides.
    struct Case {
        std::optional<std::string> instance, settings;
        fs::path chosen;
    } cases[] = {
        {std::nullopt, of_settings.string(), of_settings},
        {of_instance.string(), of_settings.string(), of_instance},
        {of_instance.string(), std::nullopt, of_instance},
    };
    for (const auto& c : cases) {
        store::Instance instance = vanilla(v.id);
        instance.java_path = c.instance;
        // settings is a fixture member, so each case overwrites what the previous case left.
        settings.java_path = c.settings;
        EXPECT_EQ(install(instance).java, c.chosen);
    }

    // An instance's empty path is its own choice of no configured Java: the
    // settings' path is not asked, and the search finds the machine's JDK.
    store::Instance instance = vanilla(v.id);
    instance.java_path = "";
    settings.java_path = of_settings.string();
    // Only checks that the settings' fake was passed over, not which Java the search found.
    EXPECT_NE(install(instance).java, of_settings);
}

TEST_F(InstallTest, MissingJavaIsDownloadedAsTheVersionsRuntime) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 1, .natives = 0, .assets = 1});
    // A child version that asks for a Java major no machine has, with a runtime
    // component that the mirror serves.
    write_text(root() / "versions" / "custom" / "custom.json",
               R"({"id": "custom", "inheritsFrom": ")" + v.id +
                   R"(", "javaVersion": {"component": "java-runtime-test", "majorVersion": 99}})");
    // Hex SHA-1 of the bytes, matching the digests the runtime index and manifest declare.
    auto sha1 = [](std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); };
    const std::string java = "#!/bin/sh\nexit 0\n", release = "JAVA_VERSION=\"99.0.1\"\n";
    srv.route("/rt/java", Reply::ok(java));
    srv.route("/rt/release", Reply::ok(release));
    // Builds one manifest entry of type file whose raw download points at a mirror route, with
    // digest and size taken from the bytes that route serves.
    auto file = [&](const std::string& route, const std::string& bytes, bool executable) {
        return json::Value{
            {"type", "file"},
            {"executable", executable},
            {"downloads", {{"raw", {{"sha1", sha1(bytes)}, {"size", bytes.size()}, {"url", srv.url(route)}}}}}};
    };
    // Three entries, but the directory has no download, so the java stage below counts 2 jobs, one
    // per file.
    const std::string manifest = json::dump_compact(json::Value{{"files",
                                                                 {{"bin", {{"type", "directory"}}},
                                                                  {"bin/java", file("/rt/java", java, true)},
                                                                  {"release", file("/rt/release", release, false)}}}});
    srv.route("/rt/manifest.json", Reply::json(manifest));
    // The index is keyed first by platform, "linux" here, then by the component the child version
    // names; each component holds a list whose entry gives the manifest's URL and digest.
    json::Value index{
        {"linux",
         {{"java-runtime-test", {{{"manifest", {{"sha1", sha1(manifest)}, {"url", srv.url("/rt/manifest.json")}}}}}}}}};
    // The endpoint is a full URL; cutting the server's base off leaves the path to route.
    srv.route(endpoints.runtime_index.substr(srv.base().size()), Reply::json(json::dump_compact(index)));

    PreparedVersion first = install(vanilla("custom"));

    // The runtime is unpacked under runtimes/ in a folder named by its component, keeping the
    // manifest's relative paths.
    const fs::path runtime_java = root() / "runtimes" / "java-runtime-test" / "bin" / "java";
    EXPECT_EQ(first.java, runtime_java);
    EXPECT_EQ(read_text(runtime_java), java);
    EXPECT_EQ(first.version.id, "custom");
    // The child's own javaVersion, 99, is the one kept.
    EXPECT_EQ(first.version.javaVersion->majorVersion, 99u);
    auto java_events = stage_events("java");
    ASSERT_FALSE(java_events.empty());
    EXPECT_EQ(java_events.front(), progress("java", 0, 2));
    EXPECT_EQ(java_events.back(), progress("java", 2, 2));

    // Next time the installed runtime is found by the selection.
    const std::size_t requests = srv.requests().size(), seen = stage_events("java").size();
    EXPECT_EQ(install(vanilla("custom")).java, runtime_java);
    EXPECT_EQ(srv.requests().size(), requests);
    EXPECT_EQ(stage_events("java").size(), seen);
}

TEST_F(InstallTest, FabricProfileIsFetchedOnceAndTheLoaderListOnEveryStartWithoutAVersion) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 2, .natives = 1, .assets = 3});
    // The loader list route: the Fabric meta endpoint's path followed by
    // /v2/versions/loader/1.17.1.
    const std::string meta = endpoints.fabric_meta.substr(srv.base().size()) + "/v2/versions/loader/1.17.1";
    // The newest entry is unstable and only 0.15.11 has a profile route, so the run succeeds only
    // by choosing the stable loader.
    srv.route(meta, Reply::json(R"([{"loader": {"version": "0.16.0", "stable": false}},
                                    {"loader": {"version": "0.15.11", "stable": true}}])"));
    const std::string maven = "/maven.fabricmc.net/";
    // The Maven path of net.fabricmc:fabric-loader:0.15.11: group dots become folders, then
    // artifact, version, and artifact-version.jar.
    const std::string loader_jar = "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
    srv.route(maven + loader_jar, Reply::ok("loader jar"));
    const std::string profile_id = "fabric-loader-0.15.11-1.17.1";
    // The profile inherits 1.17.1 and gives its library only a name and a Maven base URL, so the
    // jar's download URL has to be built from the name.
    srv.route(meta + "/0.15.11/profile/json",
              Reply::json(R"({"id": ")" + profile_id + R"(", "inheritsFrom": "1.17.1", "type": "release",
                  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
                  "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
                  "libraries": [{"name": "net.fabricmc:fabric-loader:0.15.11", "url": ")" +
                          srv.url(maven) + R"("}]})"));

    store::Instance instance = vanilla(v.id);
    instance.loader = store::Loader::fabric;
    PreparedVersion first = install(instance);

    EXPECT_EQ(first.version.id, profile_id);
    EXPECT_EQ(first.version.mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    EXPECT_TRUE(fs::is_regular_file(root() / "versions" / profile_id / (profile_id + ".json")));
    ASSERT_EQ(first.libraries.size(), v.library_jobs);  // the loader's jar in place of the client jar
    EXPECT_EQ(first.libraries.front().path, root() / "libraries" / loader_jar);
    EXPECT_EQ(read_text(root() / "libraries" / loader_jar), "loader jar");
    for (const auto& f : v.files) {
        // Files under versions belong to the plain id; the client jar is checked below under the
        // profile's id.
        if (f.path.begin()->string() != "versions") {
            EXPECT_EQ(read_text(root() / f.path), f.bytes) << f.path;
        }
    }
    // The client jar is stored under the loader's version id.
    EXPECT_TRUE(fs::is_regular_file(root() / "versions" / profile_id / (profile_id + ".jar")));
    // One job more than vanilla: the loader jar on top of the vanilla libraries and the client
    // jar.
    EXPECT_EQ(stage_events("libraries").back(), progress("libraries", v.library_jobs + 1, v.library_jobs + 1));

    // Again without a loader version: only the loader list is asked for.
    std::size_t requests = srv.requests().size();
    // The profile is stored now, but with no loader version set the list is asked again to pick
    // one: exactly one request, to the meta route.
    install(instance);
    EXPECT_EQ(srv.requests().size(), requests + 1);
    EXPECT_EQ(srv.count(meta), 2u);

    // With one: no request at all.
    instance.loader_version = "0.15.11";
    requests = srv.requests().size();
    EXPECT_EQ(install(instance).version.id, profile_id);
    EXPECT_EQ(srv.requests().size(), requests);
}

TEST_F(InstallTest, ForgeWithItsVersionFileInPlaceRunsNoInstaller) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 1, .natives = 0, .assets = 1});
    // As the installer leaves it: the loader's own jar has no URL, the
    // installer made it.
    const std::string id = "1.17.1-forge-37.1.1";
    const std::string forge_jar = "net/minecraftforge/forge/1.17.1-37.1.1/forge-1.17.1-37.1.1-client.jar";
    // The loader's library has an empty URL, as the installer leaves it.
    write_text(root() / "versions" / id / (id + ".json"),
               R"({"id": ")" + id + R"(", "inheritsFrom": "1.17.1", "mainClass": "cpw.mods.modlauncher.Launcher",
                   "libraries": [{"name": "net.minecraftforge:forge:1.17.1-37.1.1:client", "downloads":
                       {"artifact": {"path": ")" +
                   forge_jar + R"(", "url": ""}}}]})");
    // A fake Java set in the settings while the instance names none, which the configured-Java
    // test shows is the one chosen.
    settings.java_path = fake_jdk(home() / "jdk", "16.0.2").string();

    store::Instance instance = vanilla(v.id);
    instance.loader = store::Loader::forge;
    instance.loader_version = "37.1.1";
    PreparedVersion prepared = install(instance);

    EXPECT_EQ(prepared.version.id, id);
    EXPECT_EQ(prepared.version.mainClass, "cpw.mods.modlauncher.Launcher");
    ASSERT_FALSE(prepared.libraries.empty());
    EXPECT_EQ(prepared.libraries.front().path, root() / "libraries" / forge_jar);
    // The library without a URL stays in the list and on the classpath, yet nothing was fetched
    // for it.
    EXPECT_TRUE(prepared.libraries.front().url.empty());
    EXPECT_TRUE(prepared.libraries.front().on_classpath);
    EXPECT_FALSE(fs::exists(root() / "libraries" / forge_jar));
    // The jar without a URL has no job; the plain version was fetched for the
    // installer's Java, and no installer was.
    EXPECT_EQ(stage_events("libraries").back(), progress("libraries", v.library_jobs, v.library_jobs));
    // The inherited plain version file was fetched.
    EXPECT_TRUE(fs::is_regular_file(root() / "versions" / v.id / (v.id + ".json")));
    // No installer jar was placed in the cache, since the version file was already there.
    EXPECT_FALSE(fs::exists(root() / "cache" / ("installer-" + id + ".jar")));
    // No request went to the Forge Maven host.
    for (const auto& r : srv.requests())
        EXPECT_EQ(r.path.find("/maven.minecraftforge.net"), std::string::npos) << r.path;
}

TEST_F(InstallTest, VersionWithoutClientDownloadFailsBeforeAnyLibrary) {
    srv.route("/lib/a.jar", Reply::ok("jar"));
    // One library but no client download entry.
    write_text(root() / "versions" / "bare" / "bare.json",
               R"({"id": "bare", "libraries": [{"name": "org.example:a:1.0", "downloads": {"artifact":
                   {"path": "org/example/a/1.0/a-1.0.jar", "url": ")" +
                   srv.url("/lib/a.jar") + R"(", "size": 3}}}]})");

    EXPECT_EQ(error_of([&] { install(vanilla("bare")); }), "no client download");
    // The check comes before any library is fetched, so the server saw no request at all.
    EXPECT_TRUE(srv.requests().empty());
    // Nor were natives unpacked.
    EXPECT_FALSE(fs::exists(root() / "instances" / "inst" / "natives"));
}

TEST_F(InstallTest, FailedDownloadEndsTheRunAndFinishedFilesStay) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 3, .natives = 1, .assets = 4});
    // One download at a time: every library is fetched before the client jar,
    // the last job, fails.
    settings.parallel_downloads = 0;
    const test::MirrorFile* client_jar = nullptr;
    for (const auto& f : v.files)
        if (f.path == fs::path("versions") / v.id / (v.id + ".jar")) client_jar = &f;
    ASSERT_NE(client_jar, nullptr);
    // Only the client jar's route now answers with 503.
    srv.route(client_jar->route, Reply::status_only(503));

    std::string error = error_of([&] { install(vanilla(v.id)); });
    // The error names the failed URL and the status.
    EXPECT_NE(error.find("download " + srv.url(client_jar->route)), std::string::npos) << error;
    EXPECT_NE(error.find("503"), std::string::npos) << error;
    // The run ended during libraries: no assets event was sent and no asset was requested.
    EXPECT_TRUE(stage_events("assets").empty());
    for (const auto& f : v.files)
        if (f.path.begin()->string() == "assets") {
            EXPECT_EQ(srv.count(f.route), 0u) << f.route;
        }
    // A failed download leaves no file at its target.
    EXPECT_FALSE(fs::exists(root() / client_jar->path));

    // The route is served again; the retry fetches only what is missing, so each library route's
    // count stays 1.
    srv.route(client_jar->route, Reply::ok(client_jar->bytes));
    install(vanilla(v.id));
    for (const auto& f : v.files) {
        EXPECT_EQ(read_text(root() / f.path), f.bytes) << f.path;
        if (f.path.begin()->string() == "libraries") {
            EXPECT_EQ(srv.count(f.route), 1u) << f.route;
        }
    }
}

TEST_F(InstallTest, StopEndsTheRunWithoutAPartialFile) {
    const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 2, .natives = 1, .assets = 4});
    const test::MirrorFile* slow = nullptr;
    for (const auto& f : v.files)
        if (f.path.begin()->string() == "libraries") slow = &f;
    ASSERT_NE(slow, nullptr);
    srv.route(slow->route, Reply{.body = slow->bytes, .delay = 30s});

    std::string error;
    // The install runs on its own thread so this one can notify the stop mid-download; error_of
    // captures the failure text.
    std::thread run([&] { error = error_of([&] { install(vanilla(v.id)); }); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (srv.count(slow->route) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.notify();
    run.join();

    // The run returned well inside the 30-second delay, so the stop cut the download short.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    // The half-fetched library is not left at its path.
    EXPECT_FALSE(fs::exists(root() / slow->path));
    for (const auto& f : v.files)
        if (f.path.begin()->string() == "assets") {
            EXPECT_EQ(srv.count(f.route), 0u) << f.route;
        }
    // Nor were natives unpacked.
    EXPECT_FALSE(fs::exists(root() / "instances" / "inst" / "natives"));

    // A stop given before the run starts ends it before any request.
    const std::size_t requests = srv.requests().size();
    // The stop is still notified from before, so this run ends with "cancelled" before any
    // request.
    EXPECT_EQ(error_of([&] { install(vanilla(v.id)); }), "cancelled");
    EXPECT_EQ(srv.requests().size(), requests);
}

}  // namespace
}  // namespace qm::game
