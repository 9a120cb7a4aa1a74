/*
 * Tests the app-level discover commands end to end. Each call goes through the App command layer
 * to a local HTTPS server, and the answer body is checked either as JSON text or as the error
 * string. Settings are changed between calls through the locked settings object. The cases show
 * that each command reads those settings at call time and rejects bad input before any request is
 * sent.
 */
#include <gtest/gtest.h>

#include "catalog_test_util.hpp"
#include "support/https_server.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using test::call;
using test::curseforge_path;
using test::modrinth_path;
using test::p;
using test::proxy_path;
using test::Reply;

// Owns the test server; start_on_server starts the App with a client builder and endpoints that
// point at that server.
class DiscoverCommandsTest : public test::AppTest {
protected:
    test::HttpsServer srv;

    App& start_on_server() {
        return start({.build_http = [&] { return srv.client(); }, .endpoints = srv.endpoints()});
    }
};

TEST_F(DiscoverCommandsTest, SearchModpacksAnswersSearchItems) {
    srv.route(p(modrinth_path, "/search"), Reply::json(R"({"total_hits": 1, "hits": [{"project_id": "p1",
        "slug": "s", "title": "Pack", "description": "D", "downloads": 9, "author": "me"}]})"));
    App& a = start_on_server();
    // The newline in the query is removed before sending, as the recorded query beginning with
    // query=skyblock& shows.
    auto answer = call(a, "search_modpacks", R"({"source": "modrinth", "query": "sky\nblock", "offset": 0})");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(
        answer.body,
        R"([{"source":"modrinth","id":"p1","title":"Pack","description":"D","icon":null,"downloads":9,"author":"me"}])");
    EXPECT_EQ(srv.requests().back().query.rfind("query=skyblock&", 0), 0u);

    // Source names are case-sensitive, so Modrinth with a capital letter is refused.
    auto unknown = call(a, "search_modpacks", R"({"source": "Modrinth", "query": "", "offset": 0})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.body, "unknown source");
}

TEST_F(DiscoverCommandsTest, ModrinthPackVersionsAnswerVersionItems) {
    srv.route(p(modrinth_path, "/project/fALzjamp/version"),
              Reply::json(test::catalog_fixture("modrinth-project-versions-chunky.json")));
    App& a = start_on_server();
    auto answer = call(a, "modrinth_pack_versions", R"({"project": "fALzjamp"})");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body,
              R"([{"id":"dPliWter","name":"1.4.16","game_versions":["1.21","1.21.1"],"loaders":["fabric"]}])");
}

TEST_F(DiscoverCommandsTest, CurseForgePackVersionsFollowTheSettingsOfTheMoment) {
    srv.route(p(curseforge_path, "/mods/238222/files"),
              Reply::json(R"({"data": [{"id": 4434385, "modId": 238222, "fileName": "jei.jar", "fileLength": 1,
                                         "gameVersions": ["1.18.2", "Forge"]}]})"));
    App& a = start_on_server();
    {
        // The settings guard lives in its own block, so it is released before the command call
        // below.
        auto s = a.settings.lock();
        // The key is stored with surrounding spaces and the proxy is off, so the request goes
        // straight to the CurseForge path with the trimmed key in the x-api-key header.
        s->curseforge_key = " my-key ";
        s->curseforge_proxy = false;
    }
    auto answer = call(a, "curseforge_pack_versions", R"({"project": "238222"})");
    ASSERT_TRUE(answer.ok) << answer.body;
    // The loader word Forge is moved out of game_versions and into loaders.
    EXPECT_EQ(answer.body, R"([{"id":"4434385","name":"jei.jar","game_versions":["1.18.2"],"loaders":["Forge"]}])");
    EXPECT_EQ(srv.requests().back().header("x-api-key"), "my-key");

    // An empty key with the proxy off makes CurseForge unavailable. The non-numeric project still
    // reports the parse error, so the number is read first, and neither call sends a request.
    a.settings.lock()->curseforge_key = "";
    auto off = call(a, "curseforge_pack_versions", R"({"project": "238222"})");
    EXPECT_EQ(off.body, "CurseForge is switched off (Options)");
    EXPECT_EQ(call(a, "curseforge_pack_versions", R"({"project": "x"})").body, "invalid digit found in string");
    EXPECT_EQ(srv.requests().size(), 1u);
}

TEST_F(DiscoverCommandsTest, ProjectDetailsThroughTheProxyCarryNoKey) {
    srv.route(p(proxy_path, "/mods/42"), Reply::json(R"({"data": {"id": 42, "name": "N",
        "logo": {"thumbnailUrl": "https://127.0.0.1/logo.png"}}})"));
    srv.route(p(proxy_path, "/mods/42/description"), Reply::json(R"({"data": "<p>x</p>"})"));
    App& a = start_on_server();
    // A key of only whitespace counts as none, so the calls go through the proxy path and no
    // request carries an api key header.
    a.settings.lock()->curseforge_key = " \t ";
    auto answer = call(a, "project_details", R"({"source": "curseforge", "id": "42"})");
    ASSERT_TRUE(answer.ok) << answer.body;
    auto details = answer.json();
    EXPECT_EQ(details["title"], "N");
    EXPECT_EQ(details["icon"], "https://127.0.0.1/logo.png");
    EXPECT_EQ(details["body"], "<p>x</p>");
    for (const auto& r : srv.requests()) EXPECT_EQ(r.header("x-api-key"), "") << r.path;

    // Switching CurseForge off applies to the very next call, even though the proxy needs no key.
    a.settings.lock()->curseforge_enabled = false;
    EXPECT_EQ(call(a, "project_details", R"({"source": "curseforge", "id": "42"})").body,
              "CurseForge is switched off (Options)");
}

TEST_F(DiscoverCommandsTest, ModpackContentsChecksTheSourceAndTheSettingsOfTheMoment) {
    App& a = start_on_server();
    // Both calls fail before any request: the capitalised source is unknown, and the switched-off
    // error is reported even for a valid number.
    EXPECT_EQ(call(a, "modpack_contents", R"({"source": "Modrinth", "project": "p"})").body, "unknown source");
    a.settings.lock()->curseforge_enabled = false;
    EXPECT_EQ(call(a, "modpack_contents", R"({"source": "curseforge", "project": "1"})").body,
              "CurseForge is switched off (Options)");
    EXPECT_TRUE(srv.requests().empty());
}

}  // namespace
}  // namespace qm::app
