/*
 * Drives the pack commands through the app's call interface against a local HTTPS server, checking
 * what each command answers and that only one install runs at a time. The fixture starts the app
 * with that server's HTTP client and endpoints, builds pack archives in the home folder, and
 * routes a Modrinth version listing whose single file is such an archive. A download held by a
 * shared gate keeps an install running on a second thread. While it waits, other commands are
 * tried, and then the install is cancelled or the app is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/crypto.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "modpack/pack_server.hpp"
#include "support/recording_shell.hpp"

namespace qm::modpack {
namespace {

using test::call;
using test::Json;

class PackCommandsTest : public test::AppTest {
protected:
    test::HttpsServer srv;
    // Members initialise in declaration order, so srv exists before the app starts; the lambda
    // gives the app this server's client, so every request reaches the routes the tests set.
    app::App& a = start({.build_http = [this] { return srv.client(); }, .endpoints = srv.endpoints()});

    // Each call overwrites the same home()/built.zip, so the returned bytes, not the path, carry
    // the archive onward.
    std::string zip(const test::Members& members) {
        fs::path file = home() / "built.zip";
        test::make_zip(file, members);
        return store::read_file(file);
    }
    // A pack with nothing but its index: the name, the given download entries (none by default)
    // and a minecraft 1.20.1 dependency.
    std::string mrpack(const std::string& name, Json files = Json::array()) {
        Json index{{"name", name}, {"files", std::move(files)}, {"dependencies", {{"minecraft", "1.20.1"}}}};
        return zip({{"modrinth.index.json", json::dump_compact(index)}});
    }
    // The listing's file carries the real size and SHA-1 of the bytes, so the download of
    // /pack.mrpack passes its checks; tests call this again to put a different pack behind the
    // same project proj and version v1.
    void serve_version(const std::string& bytes) {
        srv.route("/pack.mrpack", test::Reply::ok(bytes));
        Json file{{"url", srv.url("/pack.mrpack")},
                  {"filename", "pack.mrpack"},
                  {"primary", false},
                  {"size", bytes.size()},
                  {"hashes", {{"sha1", crypto::hex_digest(crypto::Algo::sha1, bytes)}}}};
        Json version{{"id", "v1"},
                     {"name", "v"},
                     {"version_number", "1"},
                     {"game_versions", Json::array()},
                     {"loaders", Json::array()},
                     {"files", {file}},
                     {"date_published", ""}};
        srv.route(std::string(test::modrinth_api) + "/project/proj/version",
                  test::Reply::json(json::dump_compact(Json::array({version}))));
    }
};

TEST_F(PackCommandsTest, AnswersAndOneInstallAtATime) {
    serve_version(mrpack("From Modrinth"));
    // The pack name "From Modrinth" becomes the id from-modrinth, and source records the catalogue
    // and the project.
    auto installed = call(a, "install_modrinth_pack", R"({"project": "proj", "version": "v1", "icon": null})");
    ASSERT_TRUE(installed.ok) << installed.body;
    Json instance = installed.json();
    EXPECT_EQ(instance.at("id"), "from-modrinth");
    EXPECT_EQ(instance.at("source"), "modrinth:proj");
    // Without a skipped member this install answers the bare instance, with no manual key, unlike
    // the file import below.
    EXPECT_FALSE(instance.contains("manual"));
    // Progress events reach the shell while an install runs.
    EXPECT_TRUE(shell.wait_for_event("progress"));

    // A file import answers the instance and its (empty) manual list.
    test::write_text(home() / "local.zip", mrpack("From File"));
    auto imported = call(a, "import_pack_file", Json{{"path", (home() / "local.zip").string()}}.dump());
    ASSERT_TRUE(imported.ok) << imported.body;
    // The import's answer holds exactly instance and manual, and instance is its first key.
    EXPECT_EQ(imported.json().begin().key(), "instance");
    EXPECT_EQ(imported.json().at("instance").at("id"), "from-file");
    EXPECT_EQ(imported.json().at("manual"), Json::array());
    EXPECT_EQ(imported.json().size(), 2u);

    // While a file is held up, every other pack command is turned away.
    // Shared with the route: a request the server takes up late (after the
    // cancel, even after this test) must find the gate still there.
    auto gate = std::make_shared<test::Gate>();
    // The route blocks in pass until the gate opens, so the install stays running with its
    // download in flight.
    srv.route("/slow.jar", [gate](const test::Received&) { return gate->pass(test::Reply::ok("slow")); });
    Json slow{{"path", "mods/slow.jar"},
              {"hashes", {{"sha1", crypto::hex_digest(crypto::Algo::sha1, "slow")}}},
              {"downloads", {srv.url("/slow.jar")}},
              {"fileSize", 4}};
    serve_version(mrpack("Slow", Json::array({slow})));
    test::Answer held;
    // call returns only when the command answers, so the held install needs its own thread while
    // this one tries the other commands.
    std::thread installing(
        [&] { held = call(a, "install_modrinth_pack", R"({"project": "proj", "version": "v1", "icon": null})"); });
    // Waiting until the request reached the gate makes sure the install is running before any
    // refusal is tried.
    gate->wait_reached();
    // Even arguments that would fail on their own, such as a pack file that does not exist, get
    // the busy answer, so the check comes first.
    for (auto [name, args] : {std::pair{"import_pack_file", R"({"path": "/nowhere.mrpack"})"},
                              std::pair{"install_curseforge_pack", R"({"project": "1", "version": "2", "icon": null})"},
                              std::pair{"install_modrinth_pack", R"({"project": "proj", "version": "v1"})"}}) {
        auto refused = call(a, name, args);
        EXPECT_EQ(refused.body, "Another installation is still running") << name;
    }
    // The cancel answers null at once, while the download is still held.
    EXPECT_EQ(call(a, "cancel_pack_install").body, "null");
    installing.join();
    // The gate opens only after the install thread has ended, so the cancel, not a finished
    // download, ended it.
    gate->open();
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.body, "cancelled");
    // A cancelled install leaves no instance folder, and the instances installed before it stay.
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "slow")));
    EXPECT_TRUE(fs::exists(store::instance_dir(root(), "from-modrinth")));
    EXPECT_TRUE(fs::exists(store::instance_dir(root(), "from-file")));
}

// Members of a pack left out because an earlier one wrote their file are
// named in the answer of the Modrinth install (then in the form the other
// two commands answer) and of the import.
TEST_F(PackCommandsTest, AnswersNameTheMembersLeftOut) {
    Json index{{"name", "Twice"}, {"files", Json::array()}, {"dependencies", {{"minecraft", "1.20.1"}}}};
    // The two override members differ only in their separator and both map to config/a.txt; the
    // first one written keeps the file.
    const std::string pack = zip({{"modrinth.index.json", json::dump_compact(index)},
                                  {"overrides/config/a.txt", "first"},
                                  {"overrides\\config\\a.txt", "second"}});
    // Each skipped entry names the member left out and the member whose file it would have
    // replaced.
    const Json skipped = Json::parse(R"([{"name": "overrides\\config\\a.txt", "kept": "overrides/config/a.txt"}])");
    serve_version(pack);
    auto installed = call(a, "install_modrinth_pack", R"({"project": "proj", "version": "v1", "icon": null})");
    ASSERT_TRUE(installed.ok) << installed.body;
    EXPECT_EQ(installed.json().at("instance").at("source"), "modrinth:proj");
    EXPECT_EQ(installed.json().at("manual"), Json::array());
    EXPECT_EQ(installed.json().at("skipped"), skipped);

    test::write_text(home() / "twice.mrpack", pack);
    auto imported = call(a, "import_pack_file", Json{{"path", (home() / "twice.mrpack").string()}}.dump());
    ASSERT_TRUE(imported.ok) << imported.body;
    EXPECT_EQ(imported.json().at("skipped"), skipped);
    // The second install of the pack named Twice gets id twice-2 because twice is taken, and both
    // hold the first member's bytes.
    for (const auto& id : {"twice", "twice-2"})
        EXPECT_EQ(test::read_text(store::instance_game_dir(root(), id) / "config" / "a.txt"), "first") << id;
}

TEST_F(PackCommandsTest, ClosingTheLauncherCancelsTheInstall) {
    // Shared with the route: a request the server takes up late (after the
    // cancel, even after this test) must find the gate still there.
    auto gate = std::make_shared<test::Gate>();
    srv.route("/slow.jar", [gate](const test::Received&) { return gate->pass(test::Reply::ok("slow")); });
    Json slow{{"path", "mods/slow.jar"},
              {"hashes", {{"sha1", crypto::hex_digest(crypto::Algo::sha1, "slow")}}},
              {"downloads", {srv.url("/slow.jar")}},
              {"fileSize", 4}};
    serve_version(mrpack("Slow", Json::array({slow})));
    test::Answer held;
    std::thread installing(
        [&] { held = call(a, "install_modrinth_pack", R"({"project": "proj", "version": "v1", "icon": null})"); });
    gate->wait_reached();
    // Destroying the app while the download is held cancels the install, so the call on the other
    // thread returns cancelled.
    destroy_app();
    installing.join();
    gate->open();
    EXPECT_EQ(held.body, "cancelled");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "slow")));
}

TEST_F(PackCommandsTest, CurseForgeAnswersInstanceAndManualList) {
    // The manifest lists one file, project 5 file 6, which the catalogue below reports without a
    // download URL.
    const std::string bytes =
        zip({{"manifest.json", R"({"minecraft": {"version": "1.20.1"}, "name": "Curse", "files": [{"projectID": 5,
             "fileID": 6}]})"}});
    srv.route("/cf.zip", test::Reply::ok(bytes));
    Json pack{{"id", 2},
              {"modId", 1},
              {"fileName", "pack.zip"},
              {"downloadUrl", srv.url("/cf.zip")},
              {"fileLength", bytes.size()}};
    srv.route(std::string(test::curseforge_proxy) + "/mods/1/files", test::Reply::json(Json{{"data", {pack}}}.dump()));
    // locked.jar has no downloadUrl, so it cannot be fetched and goes to the manual list.
    Json locked{{"id", 6}, {"modId", 5}, {"fileName", "locked.jar"}, {"fileLength", 1}};
    srv.route(std::string(test::curseforge_proxy) + "/mods/files", test::Reply::json(Json{{"data", {locked}}}.dump()));
    // No project is returned, so locked.jar's folder falls back to mods.
    srv.route(std::string(test::curseforge_proxy) + "/mods", test::Reply::json(R"({"data": []})"));

    auto installed = call(a, "install_curseforge_pack", R"({"project": "1", "version": "2", "icon": null})");
    ASSERT_TRUE(installed.ok) << installed.body;
    Json answer = installed.json();
    // This answer has exactly instance and manual; no skipped key appears when no member was left
    // out.
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer.at("instance").at("source"), "curseforge:1");
    EXPECT_EQ(answer.at("manual"), Json::parse(R"([{"name":"locked.jar","project_id":5,"folder":"mods"}])"));
}

}  // namespace
}  // namespace qm::modpack
