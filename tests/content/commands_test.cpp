/*
 * Drives the content commands through the app's call dispatcher with JSON arguments. Each answer
 * body is checked as exact JSON text or error text, alongside the files the commands leave in the
 * instance folder. The first two tests need only local files. The third starts the app with the
 * fixture server's client and endpoints, so catalogue commands meet the canned CatalogStub
 * answers. Its cases run in sequence and build on each other.
 */
#include <gtest/gtest.h>

#include "catalog_stub.hpp"
#include "core/content/index.hpp"
#include "core/modpack/missing.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "support/recording_shell.hpp"

namespace qm::content {
namespace {

using test::call;
using test::read_text;
using test::write_text;

class ContentCommandsTest : public test::AppTest {
protected:
    // All commands in these tests name the instance "inst", so this is the folder their effects
    // land in.
    fs::path game() const { return store::instance_game_dir(root(), "inst"); }
};

TEST_F(ContentCommandsTest, ModCommands) {
    // Written before start(), so the listing finds it; its one byte "A" is the size 1 in the
    // answer.
    write_text(game() / "mods" / "a.jar", "A");
    app::App& a = start();
    auto list = call(a, "list_mods", R"({"id": "inst"})");
    ASSERT_TRUE(list.ok) << list.body;
    EXPECT_EQ(list.body, R"([{"file":"a.jar","enabled":true,"size":1,"title":null,"project_id":null,"icon":null,)"
                         R"("manual":false,"group":null}])");

    auto toggled = call(a, "toggle_mod", R"({"id": "inst", "file": "a.jar", "enabled": false})");
    ASSERT_TRUE(toggled.ok) << toggled.body;
    EXPECT_EQ(toggled.body, "null");
    // Disabling renames the file with a ".disabled" suffix, and later commands must use that new
    // name.
    EXPECT_TRUE(fs::exists(game() / "mods" / "a.jar.disabled"));

    // A reference climbing out with ".." is refused and nothing is removed.
    auto bad = call(a, "remove_mod", R"({"id": "inst", "file": "../a.jar.disabled"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.body, "bad mod reference");
    auto removed = call(a, "remove_mod", R"({"id": "inst", "file": "a.jar.disabled"})");
    ASSERT_TRUE(removed.ok) << removed.body;
    EXPECT_FALSE(fs::exists(game() / "mods" / "a.jar.disabled"));
}

TEST_F(ContentCommandsTest, ContentCommands) {
    write_text(game() / "saves" / "W" / "level.dat", "x");
    write_text(game() / "saves" / "W" / "datapacks" / "d.zip", "x");
    app::App& a = start();

    // Surrounding spaces are trimmed, so " Tools " is stored as "Tools".
    auto grouped = call(a, "set_content_group", R"({"id": "inst", "files": ["d.zip"], "group": " Tools "})");
    ASSERT_TRUE(grouped.ok) << grouped.body;
    EXPECT_EQ(read_text(groups_path(root(), "inst")), R"({"d.zip":"Tools"})");
    auto refused = call(a, "set_content_group", R"({"id": "inst", "files": ["d.zip"], "group": ""})");
    EXPECT_EQ(refused.body, "invalid group name (1 to 40 characters)");

    auto list = call(a, "list_content", R"({"id": "inst"})");
    ASSERT_TRUE(list.ok) << list.body;
    EXPECT_EQ(list.json().at(0).at("group"), "Tools");

    auto toggled =
        call(a, "toggle_content", R"({"id": "inst", "kind": "datapack", "file": "d.zip", "world": "W", "enabled": false})");
    ASSERT_TRUE(toggled.ok) << toggled.body;
    auto no_world = call(a, "toggle_content", R"({"id": "inst", "kind": "datapack", "file": "d.zip", "world": null,
                                                  "enabled": true})");
    EXPECT_EQ(no_world.body, "a data pack needs a world");

    auto removed = call(a, "remove_content", R"({"id": "inst", "kind": "datapack", "file": "d.zip.disabled", "world": "W"})");
    ASSERT_TRUE(removed.ok) << removed.body;
    EXPECT_EQ(call(a, "list_content", R"({"id": "inst"})").body, "[]");
    // Removing the only grouped file also deletes the groups file.
    EXPECT_FALSE(fs::exists(groups_path(root(), "inst")));

    // An empty file list with a null group is accepted as a no-op.
    auto ungrouped = call(a, "set_content_group", R"({"id": "inst", "files": [], "group": null})");
    EXPECT_TRUE(ungrouped.ok) << ungrouped.body;
}

TEST_F(ContentCommandsTest, CatalogueAndFileCommands) {
    test::HttpsServer srv;
    test::CatalogStub cat{srv};
    // Fabric on 1.21.1 matches the loader and game version every mr_version record carries.
    store::save_instance(root(), {.id = "inst", .name = "Inst", .mc_version = "1.21.1", .loader = store::Loader::fabric});
    cat.project("P", "Pack");
    cat.versions("P", {test::mr_version("P", "1", {cat.hosted("p.jar", "p1")})});
    cat.versions("R", {test::mr_version("R", "1", {cat.hosted("r.zip", "r1")})});
    // The digest of "x1" is the bytes of the dropped x.jar, so identify_mods can match it to
    // project P.
    cat.known(test::sha1_of("x1"), test::mr_version("P", "1", {}));
    // The digest of "p1" is the bytes install_mod downloads as p.jar, so the update check finds
    // version 2 for it.
    cat.update(test::sha1_of("p1"), test::mr_version("P", "2", {cat.hosted("p-2.jar", "p2")}));
    srv.route(std::string(test::mr_base) + "/search", test::Reply::json(R"({"total_hits":0,"hits":[]})"));
    write_text(home() / "desk" / "x.jar", "x1");
    // One missing entry, which dismiss_missing later clears.
    modpack::write_missing(root(), "inst", {{"m.jar", 7, "mods"}});
    // The app's HTTP client and endpoints come from the fixture server, so every catalogue call is
    // answered by the stub.
    app::App& a = start({.build_http = [&] { return srv.client(); }, .endpoints = srv.endpoints()});

    const std::string drop = R"({"id":"inst","paths":[")" + (home() / "desk" / "x.jar").string() + R"("]})";
    struct Case {
        const char* command;
        std::string args;
        const char* answer;
    };
    // Order matters: install_mod puts p.jar in place for check_mod_updates and update_mods, and
    // add_files drops x.jar for identify_mods, whose "1" counts that one match.
    const std::vector<Case> cases{
        {"search_mods", R"({"id":"inst","query":"","offset":0,"source":"modrinth"})", "[]"},
        {"mod_dependencies", R"({"id":"inst","project":"P","source":"modrinth"})", "[]"},
        {"install_mod", R"({"id":"inst","project":"P","source":"modrinth","deps":true})",
         R"({"installed":["Pack"],"manual":[]})"},
        {"search_content", R"({"id":"inst","kind":"shader","query":"","offset":0})", "[]"},
        {"install_content", R"({"id":"inst","kind":"resourcepack","project":"R","world":null})",
         R"({"installed":["r.zip"],"manual":[]})"},
        {"add_files", drop, R"({"added":[{"name":"x.jar","kind":"mod","world":null}],"skipped":[]})"},
        {"identify_mods", R"({"id":"inst"})", "1"},
        {"check_mod_updates", R"({"id":"inst"})", R"([{"file":"p.jar","title":"Pack","version":"2"}])"},
        {"update_mods", R"({"id":"inst","files":["p.jar"]})", R"(["Pack"])"},
        {"dismiss_missing", R"({"id":"inst","name":"m.jar"})", "null"},
    };
    for (const auto& c : cases) {
        auto answer = call(a, c.command, c.args);
        EXPECT_TRUE(answer.ok) << c.command << ": " << answer.body;
        EXPECT_EQ(answer.body, c.answer) << c.command;
    }
    // The title comes from project P's record, reached through the known hash of x.jar.
    EXPECT_EQ(read_mods_index(root(), "inst").at("x.jar").title, "Pack");
    // Dismissing the only missing entry deletes the missing-files record.
    EXPECT_FALSE(fs::exists(store::missing_json_path(root(), "inst")));
}

}  // namespace
}  // namespace qm::content
