/*
 * Drives install_modrinth_pack through the fixture's run and error helpers against the local HTTPS
 * server, where the project's version list, the pack archive, each listed file and an optional
 * icon are served routes. The tests check the resulting instance and game folder, which files are
 * fetched and which are taken from overrides, and the progress events. They also check the
 * failures that leave no instance and whether the cached archive stays. Others check how a cancel
 * on the shared slot, issued from another thread, ends a running install while other instances
 * stay as they were.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/content/index.hpp"
#include "core/modpack/install.hpp"
#include "core/store/files.hpp"
#include "modpack/pack_server.hpp"

namespace qm::modpack {
namespace {

using test::Json;
using test::read_text;
using test::Served;

// A tiny PNG signature is all the icon check looks at.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// install wraps its arguments into a PackBody, so one install can be given to run or to error.
// cached is the archive's path in the cache folder, named by version id. It exists after a cancel
// and after failures that come once the archive was fetched.
class ModrinthInstallTest : public test::PackServerTest {
protected:
    PackBody install(std::string project = "proj", std::string version = "v1",
                     std::optional<std::string> icon = std::nullopt) {
        return [=](PackRun& run) { return install_modrinth_pack(run, project, version, icon); };
    }
    fs::path cached(const std::string& version = "v1") const {
        return store::cache_dir(root()) / (version + ".mrpack");
    }
};

TEST_F(ModrinthInstallTest, InstallsThePackWithItsFilesOverridesAndIcon) {
    // A few hundred files to fetch, and the cases where the overrides meet them.
    Json files = Json::array();
    // The paths and contents of the 300 fetched jars, checked one by one after the install.
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 300; ++i) {
        std::string path = "mods/m" + std::to_string(i) + ".jar", bytes = "jar " + std::to_string(i);
        files.push_back(mr_file(path, serve("/files/m" + std::to_string(i) + ".jar", bytes)));
        expected.emplace_back(path, bytes);
    }
    Served same = serve("/files/same.txt", "same");
    Served stale = serve("/files/stale.txt", "good");
    // A backslash separator and a "./" step, which the checks below show end up as config/same.txt
    // and config/stale.txt.
    files.push_back(mr_file("config\\same.txt", same));
    files.push_back(mr_file("config/./stale.txt", stale));
    // Client unsupported and no hashes. The entry is skipped outright, so neither its missing sha1
    // nor its foreign host is an error, and it is never written.
    Json server_only = mr_file("mods/server.jar", Served{"https://example.com/x.jar", "", 1});
    server_only["env"] = Json{{"client", "unsupported"}, {"server", "required"}};
    server_only["hashes"] = Json::object();
    files.push_back(server_only);
    // With fileSize null and env removed, the file is still fetched.
    Json unsized = mr_file("unsized.txt", serve("/files/unsized.txt", "no size"));
    unsized["fileSize"] = nullptr;
    unsized.erase("env");
    files.push_back(unsized);

    // The name with spaces around it becomes "Big Pack" and id "big-pack". same.txt from the
    // overrides matches its sha1, so it is not downloaded. stale.txt has the same size but other
    // bytes, so it is fetched over the override. client-overrides wins for options.txt, and
    // server-overrides are not unpacked.
    serve_modrinth_version("proj", "v1",
                           pack_bytes("modrinth.index.json", mr_index("  Big Pack ", files),
                                      {{"overrides/config/same.txt", "same"},
                                       {"overrides/config/stale.txt", "badd"},  // same size, other bytes
                                       {"overrides/options.txt", "from overrides"},
                                       {"client-overrides/options.txt", "from client overrides"},
                                       {"server-overrides/server.properties", "x"}}));
    srv.route("/icon.png", test::Reply::ok(png));
    // Modrinth knows one of the jars by its SHA-1.
    const std::string m0 = crypto::hex_digest(crypto::Algo::sha1, "jar 0");
    // The version record answered for the sha1 of "jar 0". Together with the projects answer, it
    // gives m0.jar a mods-index entry as "Mod Zero" of project P0, the only entry in the index.
    Json known{{"id", "ver0"},
               {"project_id", "P0"},
               {"name", "m0"},
               {"version_number", "1"},
               {"game_versions", Json::array()},
               {"loaders", Json::array()},
               {"files", Json::array()},
               {"date_published", ""}};
    srv.route(std::string(test::modrinth_api) + "/version_files", test::Reply::json(Json{{m0, known}}.dump()));
    srv.route(std::string(test::modrinth_api) + "/projects",
              test::Reply::json(R"([{"id": "P0", "title": "Mod Zero", "icon_url": null}])"));

    auto result = run(install("proj", "v1", srv.url("/icon.png")));
    const store::Instance& inst = result.instance;
    EXPECT_EQ(inst.id, "big-pack");
    EXPECT_EQ(inst.name, "Big Pack");
    EXPECT_EQ(inst.mc_version, "1.20.1");
    EXPECT_EQ(inst.loader, store::Loader::fabric);
    EXPECT_EQ(inst.loader_version, "0.15.0");
    EXPECT_EQ(inst.source, "modrinth:proj");
    ASSERT_TRUE(inst.icon);
    EXPECT_EQ(store::read_file(store::instance_dir(root(), inst.id) / *inst.icon), png);
    EXPECT_TRUE(result.manual.empty());
    EXPECT_EQ(store::load_instance(root(), inst.id), inst);

    const fs::path game = store::instance_game_dir(root(), inst.id);
    for (const auto& [path, bytes] : expected) ASSERT_EQ(read_text(game / path), bytes) << path;
    EXPECT_EQ(read_text(game / "options.txt"), "from client overrides");
    EXPECT_EQ(read_text(game / "config" / "same.txt"), "same");
    EXPECT_EQ(read_text(game / "config" / "stale.txt"), "good");
    EXPECT_EQ(read_text(game / "unsized.txt"), "no size");
    EXPECT_FALSE(fs::exists(game / "mods" / "server.jar"));
    EXPECT_FALSE(fs::exists(game / "server.properties"));
    EXPECT_EQ(srv.count("/files/same.txt"), 0u);  // the override was the right file
    EXPECT_EQ(srv.count("/files/stale.txt"), 1u);
    // The downloaded archive is removed once the install succeeds.
    EXPECT_FALSE(fs::exists(cached()));
    const auto index = content::read_mods_index(root(), inst.id);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.at("m0.jar"), (content::Entry{"P0", "Mod Zero", std::nullopt, false}));

    // The total is 303: the 300 jars, same.txt, stale.txt and unsized.txt, with the server-only
    // entry left out. done reaches 303 even though same.txt came from the overrides.
    auto progress = events.progress();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), R"({"stage":"pack","done":0,"total":303})");
    EXPECT_EQ(progress.back(), R"({"stage":"pack","done":303,"total":303})");

    // The same pack again: a second instance, its archive fetched anew.
    auto again = run(install());
    // A second install of the same pack takes the next free id and, given no icon link, has no
    // icon. The archive count of 2 shows the earlier download was not reused.
    EXPECT_EQ(again.instance.id, "big-pack-2");
    EXPECT_FALSE(again.instance.icon);
    EXPECT_EQ(srv.count("/files/v1/pack.mrpack"), 2u);
}

TEST_F(ModrinthInstallTest, LinksWithSpacesOrACapitalSchemeAreFetched) {
    // The pack and its file linked as older uploads are: spaces and brackets
    // in the names, the file's first link with its scheme in capitals.
    const Served mod = serve("/files/Big Mod [1].jar", "big mod");
    Json file = mr_file("mods/big.jar", mod);
    // substr(5) drops the five letters of "https", so the link is the same URL with its scheme in
    // capitals.
    file["downloads"] = Json::array({"HTTPS" + mod.url.substr(5)});
    // The archive's own file name carries spaces and brackets as well.
    serve_modrinth_version("proj", "v1", pack_bytes("modrinth.index.json", mr_index("P", Json::array({file}))),
                           "My Pack (1).mrpack");

    auto result = run(install());
    EXPECT_EQ(read_text(store::instance_game_dir(root(), result.instance.id) / "mods" / "big.jar"), "big mod");
}

TEST_F(ModrinthInstallTest, FailuresLeaveNoInstance) {
    Served jar = serve("/files/a.jar", "a");
    // Each case serves one version with this index and file name, then expects the exact error
    // message, no instance left, and the cache in the stated state.
    struct Case {
        std::string what;
        Json index;            // the pack's index, or null for a plain pack with no index
        std::string filename;  // of the version's file
        std::string project;
        std::string version;
        std::string error;
        bool archive_stays;  // the cached archive is kept for a retry
    };
    auto with = [&](Json file) { return mr_index("P", Json::array({file})); };
    // Both links point at hosts the install does not download from.
    Json no_url = test::PackServerTest::mr_file("mods/a.jar", jar);
    no_url["downloads"] = {"https://example.com/a.jar", "http://127.0.0.1/a.jar"};
    Json no_sha1 = test::PackServerTest::mr_file("mods/a.jar", jar);
    no_sha1["hashes"] = Json{{"sha512", "00"}};
    Json climbing = test::PackServerTest::mr_file("mods/../../a.jar", jar);
    // b.jar links to a route the server never registered, so its download answers 404.
    Json missing = test::PackServerTest::mr_file("mods/b.jar", Served{srv.url("/files/none.jar"), jar.sha1, 1});
    Json corrupt = test::PackServerTest::mr_file("mods/a.jar", jar);
    // A sha1 of forty zeros cannot match the downloaded bytes.
    corrupt["hashes"]["sha1"] = std::string(40, '0');
    // The first four cases fail at the project id, the version lookup or the file's extension,
    // before the archive is fetched, so no archive remains. The rest fail after it was cached and
    // keep it. The limits show here: a 65-character project id and a 61-character pack name are
    // both refused.
    std::vector<Case> cases = {
        {"space in the project", with(Json::array()), "pack.mrpack", "my pack", "v1", "invalid id", false},
        {"long project", with(Json::array()), "pack.mrpack", std::string(65, 'p'), "v1", "invalid id", false},
        {"unknown version", with(Json::array()), "pack.mrpack", "proj", "v2", "version not found", false},
        {"upper-case extension", with(Json::array()), "pack.MRPACK", "proj", "v1", "unexpected pack file", false},
        {"no minecraft", mr_index("P", Json::array(), Json{{"forge", "1"}}), "pack.mrpack", "proj", "v1",
         "pack has no minecraft version", true},
        {"long name", mr_index(std::string(61, 'n'), Json::array()), "pack.mrpack", "proj", "v1",
         "invalid instance name", true},
        {"bad index", Json{{"name", "P"}}, "pack.mrpack", "proj", "v1",
         "invalid modrinth.index.json: missing field `dependencies` at line 1 column 1", true},
        {"no allowed host", with(no_url), "pack.mrpack", "proj", "v1", "no allowed download host for mods/a.jar", true},
        {"no sha1", with(no_sha1), "pack.mrpack", "proj", "v1", "file without sha1", true},
        {"climbing path", with(climbing), "pack.mrpack", "proj", "v1", "unsafe path: mods/../../a.jar", true},
        {"one file twice",
         mr_index("P", Json::array({test::PackServerTest::mr_file("mods/a.jar", jar),
                                    test::PackServerTest::mr_file("mods\\a.jar", jar)})),
         "pack.mrpack", "proj", "v1", "duplicate file path: mods\\a.jar", true},
        {"file not served", with(missing), "pack.mrpack", "proj", "v1",
         "download " + srv.url("/files/none.jar") + ": HTTP status client error (404 Not Found) for url (" +
             srv.url("/files/none.jar") + ")",
         true},
        {"file corrupt", with(corrupt), "pack.mrpack", "proj", "v1", "download " + jar.url + ": sha1 mismatch", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cache is cleared each round, so archive_stays reflects this case alone.
        fs::remove_all(store::cache_dir(root()));
        serve_modrinth_version("proj", "v1", pack_bytes("modrinth.index.json", c.index, {{"overrides/a.txt", "x"}}),
                               c.filename);
        EXPECT_EQ(error(install(c.project, c.version)), c.error);
        EXPECT_TRUE(instance_ids().empty());
        EXPECT_TRUE(!fs::exists(store::instances_dir(root())) || fs::is_empty(store::instances_dir(root())));
        EXPECT_EQ(fs::exists(cached()), c.archive_stays);
    }
    // Every failure released the slot.
    EXPECT_FALSE(slot.busy());
}

TEST_F(ModrinthInstallTest, AnIconThatIsNotAPictureIsLeftOut) {
    serve_modrinth_version("proj", "v1", pack_bytes("modrinth.index.json", mr_index("P", Json::array())));
    // The cases are a real PNG signature past 3 MiB, text without the signature, a 404, a host not
    // served here, and a string that is not a URL. Each install still succeeds, only without an
    // icon.
    srv.route("/big.png", test::Reply::ok(png + std::string(3 * 1024 * 1024, 'x')));
    srv.route("/text.png", test::Reply::ok("<html>"));
    srv.route("/missing.png", test::Reply::status_only(404));
    for (std::string icon : {srv.url("/big.png"), srv.url("/text.png"), srv.url("/missing.png"),
                             std::string("https://example.com/icon.png"), std::string("not a url")}) {
        auto result = run(install("proj", "v1", icon));
        EXPECT_FALSE(result.instance.icon) << icon;
    }
    // Five installs left five instances.
    EXPECT_EQ(instance_ids().size(), 5u);
    // A pack without files still reports its (empty) progress, twice per install.
    EXPECT_EQ(events.progress(), std::vector<std::string>(10, R"({"stage":"pack","done":0,"total":0})"));
}

// Cancelled while a file is being fetched: the new instance goes, everything
// else stays as it was.
TEST_F(ModrinthInstallTest, CancelDuringTheDownloadsRemovesOnlyTheNewInstance) {
    // An instance with a world in it, which the cancelled install must leave alone.
    store::Instance before = store::new_instance(root(), "Mine", "1.20.1", store::Loader::vanilla, {}, {});
    test::write_text(store::instance_game_dir(root(), before.id) / "saves" / "w" / "level.dat", "world");
    Json files = Json::array({mr_file("mods/a.jar", serve("/files/a.jar", "a"))});
    test::Gate& gate = serve_gated("/files/slow.jar", "slow");
    files.push_back(mr_file("mods/slow.jar",
                            Served{srv.url("/files/slow.jar"), crypto::hex_digest(crypto::Algo::sha1, "slow"), 4}));
    serve_modrinth_version(
        "proj", "v1", pack_bytes("modrinth.index.json", mr_index("Pack", files), {{"overrides/config/a.cfg", "x"}}));

    std::string answer;
    std::thread installing([&] { answer = error(install()); });
    // The server now holds slow.jar's reply. The overrides were unpacked before this point, as the
    // next check shows.
    gate.wait_reached();
    EXPECT_TRUE(fs::exists(store::instance_game_dir(root(), "pack") / "config" / "a.cfg"));
    // Meanwhile the user makes an instance of their own.
    store::Instance mine = store::new_instance(root(), "Made meanwhile", "1.20.1", store::Loader::vanilla, {}, {});
    // While an install holds the slot, a second run is refused before its body is called.
    EXPECT_EQ(error([](PackRun&) -> PackInstallResult { throw Error("not reached"); }),
              "Another installation is still running");
    slot.cancel();
    slot.cancel();  // twice is once
    installing.join();

    EXPECT_EQ(answer, "cancelled");
    // The ids "made-meanwhile" and "mine" in sorted order. The cancelled "pack" is gone.
    EXPECT_EQ(instance_ids(), (std::vector<std::string>{mine.id, before.id}));  // sorted
    EXPECT_EQ(read_text(store::instance_game_dir(root(), before.id) / "saves" / "w" / "level.dat"), "world");
    EXPECT_TRUE(fs::exists(cached()));  // kept for the next try
    EXPECT_FALSE(slot.busy());

    // The cancel is spent: the next install runs to its end.
    gate.open();
    // The id "pack" is free again because the cancelled instance was removed.
    EXPECT_EQ(run(install()).instance.id, "pack");
}

// A cancel while the pack's mods are being identified ends the install at
// once, without waiting for the catalogue's answer.
TEST_F(ModrinthInstallTest, CancelDuringTheIdentificationAnswersAtOnce) {
    Json files = Json::array({mr_file("mods/a.jar", serve("/files/a.jar", "a"))});
    serve_modrinth_version("proj", "v1", pack_bytes("modrinth.index.json", mr_index("Pack", files)));
    // The identification request gets its answer only when this gate opens.
    test::Gate& held = serve_gated(std::string(test::modrinth_api) + "/version_files", "{}");

    // A promise, so this thread can wait a bounded time for the answer while the server still
    // holds its reply.
    std::promise<std::string> answer;
    std::thread installing([&] { answer.set_value(error(install())); });
    held.wait_reached();
    slot.cancel();
    auto answered = answer.get_future();
    // The held reply goes out only after this wait: an install that waited
    // for it would not have answered yet.
    const bool ended = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Opened after the wait either way, so the held server thread can finish before the join.
    held.open();
    installing.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(answered.get(), "cancelled");
    EXPECT_TRUE(instance_ids().empty());
}

TEST_F(ModrinthInstallTest, CancelBeforeTheFirstAnswer) {
    // Holds the very first request the install makes, the project's version list.
    test::Gate& gate = serve_gated(std::string(test::modrinth_api) + "/project/proj/version", "[]");
    std::string answer;
    std::thread installing([&] { answer = error(install()); });
    gate.wait_reached();
    slot.cancel();
    installing.join();
    EXPECT_EQ(answer, "cancelled");
    EXPECT_TRUE(instance_ids().empty());

    slot.cancel();  // nothing runs: nothing happens
    gate.open();
    // The earlier cancel did not carry over. This run reaches the server, whose list "[]" has no
    // v1.
    EXPECT_EQ(error(install()), "version not found");
}

}  // namespace
}  // namespace qm::modpack
