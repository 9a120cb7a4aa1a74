/*
 * Checks the CurseForge client: when settings make it available, how the key is trimmed and sent
 * only to the API base while keyless clients use the proxy base, the exact query strings and POST
 * bodies, which record fields are optional or required, error texts, and parse_u32. CurseForgeTest
 * builds one client with a key and one without from the fixture server's endpoints. Requests go to
 * routes on that server, and the tests read back what it recorded to check headers, queries and
 * bodies.
 */
#include "core/catalog/curseforge.hpp"

#include <gtest/gtest.h>

#include "catalog_test_util.hpp"
#include "support/https_server.hpp"

namespace qm::catalog {
namespace {

using test::curseforge_path;
using test::error_of;
using test::p;
using test::proxy_path;
using test::Reply;

class CurseForgeTest : public test::CatalogServerTest {
protected:
    // The surrounding spaces and tab are trimmed off the key.
    CurseForgeClient keyed = curseforge_client("  secret-key \t", ep);
    CurseForgeClient proxy_client = curseforge_client("", ep);
};

TEST(CurseForgeAvailabilityTest, SwitchKeyAndProxyDecide) {
    struct Case {
        bool enabled;
        std::string key;
        bool proxy;
        bool available;
    } cases[] = {
        {false, "k", true, false},      {true, "k", false, true}, {true, " \t\u3000", true, true},
        {true, "\u3000", false, false}, {true, "", false, false}, {true, "", true, true},
    };
    // Available when switched on and either the trimmed key is non-empty or the proxy is on;
    // whitespace such as U+3000 counts as no key. In every case available_curseforge_client throws
    // the switched-off error exactly when curseforge_available is false.
    for (const auto& c : cases) {
        store::Settings s;
        s.curseforge_enabled = c.enabled;
        s.curseforge_key = c.key;
        s.curseforge_proxy = c.proxy;
        EXPECT_EQ(curseforge_available(s), c.available) << c.enabled << " '" << c.key << "' " << c.proxy;
        auto err = error_of([&] { available_curseforge_client(s, net::Endpoints{}); });
        EXPECT_EQ(err, c.available ? "" : "CurseForge is switched off (Options)");
    }
}

TEST_F(CurseForgeTest, KeyIsSentTrimmedOnlyToTheApiAndNeverThroughTheProxy) {
    EXPECT_EQ(keyed.key, "secret-key");
    EXPECT_EQ(keyed.base, ep.curseforge_api);
    EXPECT_EQ(proxy_client.base, ep.curseforge_proxy);
    // A key that is only whitespace, U+00A0 included, gives a keyless client on the proxy base.
    EXPECT_EQ(curseforge_client(" \u00A0", ep).base, ep.curseforge_proxy);

    srv.route(p(curseforge_path, "/mods/7/files"), Reply::json(R"({"data": []})"));
    srv.route(p(proxy_path, "/mods/7/files"), Reply::json(R"({"data": []})"));
    srv.route(p(curseforge_path, "/mods"), Reply::json(R"({"data": []})"));
    srv.route(p(proxy_path, "/mods"), Reply::json(R"({"data": []})"));
    curseforge_files(*http, keyed, 7);
    curseforge_files(*http, proxy_client, 7);
    curseforge_mods(*http, keyed, {});
    curseforge_mods(*http, proxy_client, {});
    // Across every recorded request, only API paths carry the key header, and the key never
    // appears in any request target.
    for (const auto& r : srv.requests()) {
        bool api = r.path.starts_with(curseforge_path);
        EXPECT_EQ(r.header("x-api-key"), api ? "secret-key" : "") << r.path;
        EXPECT_EQ(r.target.find("secret"), std::string::npos);
    }
    // The file list always asks for 50 entries per page.
    EXPECT_EQ(srv.requests(p(curseforge_path, "/mods/7/files"))[0].query, "pageSize=50");
    auto posted = srv.requests(p(proxy_path, "/mods"));
    ASSERT_EQ(posted.size(), 1u);
    // The mods lookup is a JSON POST that adds filterPcOnly before the ids.
    EXPECT_EQ(posted[0].body, R"({"filterPcOnly":true,"modIds":[]})");
    EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
}

TEST_F(CurseForgeTest, KeyedRequestFollowsNoRedirect) {
    // The keyed client refuses to follow a redirect, so the key header never reaches another URL
    // and /elsewhere is never requested.
    srv.route(p(curseforge_path, "/mods/1"), Reply::redirect(srv.url("/elsewhere")));
    srv.route("/elsewhere", Reply::json(R"({"data": 1})"));
    auto err = error_of([&] { curseforge_get(*http, keyed, "/mods/1"); });
    EXPECT_EQ(err, "redirect refused for url (" + srv.url(p(curseforge_path, "/mods/1")) + ")");
    EXPECT_EQ(srv.count("/elsewhere"), 0u);
}

TEST_F(CurseForgeTest, SearchPairsInOrderWithClampedPageSize) {
    srv.route(p(proxy_path, "/mods/search"), Reply::json(R"({"data": []})"));
    // A page size of 0 is raised to 1 and the index of 40 is passed through; searchFilter is sent
    // even when empty, and the sort fields are fixed.
    curseforge_search(*http, proxy_client, curseforge_class_modpacks, std::nullopt, "", 40, 0);
    EXPECT_EQ(srv.requests().back().query,
              "gameId=432&classId=4471&searchFilter=&index=40&pageSize=1&sortField=2&sortOrder=desc");
    // 80 is cut to 50, the space is encoded as a plus, and the version and loader go before
    // searchFilter, with quilt sent as modLoaderType 5.
    curseforge_search(*http, proxy_client, curseforge_class_mods,
                      std::pair{std::string("1.20.1"), store::Loader::quilt}, "a b", 0, 80);
    EXPECT_EQ(srv.requests().back().query,
              "gameId=432&classId=6&gameVersion=1.20.1&modLoaderType=5&searchFilter=a+b&index=0&pageSize=50"
              "&sortField=2&sortOrder=desc");

    auto before = srv.requests().size();
    // Vanilla with a version filter is refused before any request, so the request count stays the
    // same.
    EXPECT_EQ(error_of([&] {
                  curseforge_search(*http, proxy_client, 6, std::pair{std::string("1.20.1"), store::Loader::vanilla},
                                    "", 0, 20);
              }),
              "Vanilla loads no mods");
    EXPECT_EQ(error_of([&] { curseforge_compatible_files(*http, proxy_client, 5, "1.20.1", store::Loader::vanilla); }),
              "Vanilla loads no mods");
    EXPECT_EQ(srv.requests().size(), before);

    srv.route(p(proxy_path, "/mods/5/files"), Reply::json(R"({"data": []})"));
    // neoforge is sent as modLoaderType 6, and pageSize comes last.
    curseforge_compatible_files(*http, proxy_client, 5, "1.20.1", store::Loader::neoforge);
    EXPECT_EQ(srv.requests().back().query, "gameVersion=1.20.1&modLoaderType=6&pageSize=50");
}

TEST_F(CurseForgeTest, RecordsReadOptionalsAndFailOnOneBadElement) {
    srv.route(p(proxy_path, "/mods/search"), Reply::json(test::catalog_fixture("curseforge-mods-search.json")));
    auto real = curseforge_search(*http, proxy_client, 4471, std::nullopt, "", 0, 20);
    ASSERT_FALSE(real.data.empty());
    EXPECT_EQ(real.data[0].id, 31054u);
    EXPECT_EQ(real.data[0].links->websiteUrl, "https://www.curseforge.com/minecraft/bukkit-plugins/worldguard");

    srv.route(p(proxy_path, "/mods"), Reply::json(R"({"data": [
        {"id": 1, "name": "A", "summary": "s", "downloadCount": 1.5},
        {"id": 2, "name": "B", "summary": "s", "downloadCount": 2, "logo": null, "classId": null, "links": null}]})"));
    // A fractional downloadCount is accepted, and null logo, classId and links read as absent.
    auto mods = curseforge_mods(*http, proxy_client, {1, 2});
    ASSERT_EQ(mods.data.size(), 2u);
    EXPECT_FALSE(mods.data[1].logo || mods.data[1].classId || mods.data[1].links);
    EXPECT_EQ(srv.requests().back().body, R"({"filterPcOnly":true,"modIds":[1,2]})");

    srv.route(p(proxy_path, "/mods"), Reply::json(R"({"data": [
        {"id": 1, "name": "A", "summary": "s", "downloadCount": 1},
        {"id": 2, "name": "B", "summary": "s", "downloadCount": 2, "logo": {"url": "x"}}]})"));
    // A logo object without thumbnailUrl fails the whole list, although the first element is fine.
    EXPECT_NE(error_of([&] { curseforge_mods(*http, proxy_client, {1}); }).find("missing field `thumbnailUrl`"),
              std::string::npos);

    srv.route(p(proxy_path, "/mods/files"),
              Reply::json(R"({"data": [{"id": 9, "modId": 1, "fileName": "a.jar", "downloadUrl": null,
                                         "fileLength": 10}]})"));
    auto files = curseforge_files_by_ids(*http, proxy_client, {9});
    // A null downloadUrl reads as nullopt, and missing hashes read as an empty list.
    EXPECT_EQ(files.data[0].downloadUrl, std::nullopt);
    EXPECT_TRUE(files.data[0].hashes.empty());
    EXPECT_EQ(srv.requests().back().body, R"({"fileIds":[9]})");
    srv.route(p(proxy_path, "/mods/files"), Reply::json(R"({"data": [{"id": 9, "modId": 1, "fileName": "a.jar"}]})"));
    // fileLength is required, so leaving it out fails the read.
    EXPECT_NE(error_of([&] { curseforge_files_by_ids(*http, proxy_client, {9}); }).find("missing field `fileLength`"),
              std::string::npos);
}

TEST_F(CurseForgeTest, RealFileReads) {
    srv.route(p(proxy_path, "/mods/238222/files/4434385"),
              Reply::json(test::catalog_fixture("curseforge-mod-file.json")));
    auto value = curseforge_get(*http, proxy_client, "/mods/238222/files/4434385");
    // The raw answer is read back through its data member into FileInfo.
    auto file = json::read<curseforge::FileInfo>(value["data"].dump());
    EXPECT_EQ(file.fileLength, 1085200u);
    EXPECT_EQ(file.hashes[0].algo, 1u);
    // gameVersions keeps loader names alongside version numbers.
    EXPECT_EQ(file.gameVersions, (std::vector<std::string>{"1.18.2", "Forge"}));
}

TEST_F(CurseForgeTest, StatusErrorsNameTheUrl) {
    srv.route(p(proxy_path, "/mods/3/files"), Reply::status_only(404));
    // The URL in the error includes the query string the client added.
    EXPECT_EQ(error_of([&] { curseforge_files(*http, proxy_client, 3); }),
              "HTTP status client error (404 Not Found) for url (" +
                  srv.url(p(proxy_path, "/mods/3/files?pageSize=50")) + ")");
    srv.route(p(proxy_path, "/mods/3/files"), Reply::status_only(503));
    // Any 5xx status gives the server error prefix.
    EXPECT_EQ(error_of([&] { curseforge_files(*http, proxy_client, 3); }).rfind("HTTP status server error (503", 0),
              0u);
}

TEST(ParseU32Test, DecimalWithOptionalPlus) {
    EXPECT_EQ(parse_u32("+123"), 123u);
    EXPECT_EQ(parse_u32("0123"), 123u);
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    std::pair<std::string, std::string> bad[] = {
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"abc", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"4294967296", "number too large to fit in target type"},
        {"99999999999x", "number too large to fit in target type"},
    };
    // 99999999999x reports overflow rather than an invalid digit, so the overflow is caught while
    // digits are still being read, before the stray letter is reached.
    for (const auto& [text, err] : bad) EXPECT_EQ(error_of([&] { parse_u32(text); }), err) << text;
}

}  // namespace
}  // namespace qm::catalog
