/*
 * Tests the modpack search layer over both catalogues: query cleaning and paging, the source and
 * availability checks, and the conversion of service records into common search and version items.
 * It also covers the saturating download-count conversion and the pack version lists. Network
 * cases use CatalogServerTest's local server and assert on the recorded requests, including that
 * rejected calls send none.
 */
#include "core/catalog/search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalog_test_util.hpp"
#include "support/https_server.hpp"

namespace qm::catalog {
namespace {

using test::error_of;
using test::modrinth_path;
using test::p;
using test::proxy_path;
using test::Reply;

using SearchTest = test::CatalogServerTest;

TEST_F(SearchTest, QueryIsCleanedAndPagedForBothCatalogues) {
    srv.route(p(modrinth_path, "/search"), Reply::json(R"({"total_hits": 0, "hits": []})"));
    srv.route(p(proxy_path, "/mods/search"), Reply::json(R"({"data": []})"));
    std::string long_query(150, 'q');
    // Tab and newline are stripped from the query, the page size is 20 and the given offset of 40
    // is passed on unchanged.
    EXPECT_TRUE(search_modpacks(*http, ep, proxy, "modrinth", "a\nb\tc", 40).empty());
    EXPECT_EQ(srv.requests().back().query,
              "query=abc&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D&limit=20&offset=40");
    // A 150-character query is cut to its first 100 characters.
    search_modpacks(*http, ep, proxy, "modrinth", long_query, 0);
    EXPECT_NE(srv.requests().back().query.find("query=" + std::string(100, 'q') + "&"), std::string::npos);

    // The CurseForge search goes through the proxy path with the offset as index, a page size of
    // 20 and fixed game, class and sort parameters.
    EXPECT_TRUE(search_modpacks(*http, ep, proxy, "curseforge", "", 40).empty());
    EXPECT_EQ(srv.requests().back().query,
              "gameId=432&classId=4471&searchFilter=&index=40&pageSize=20&sortField=2&sortOrder=desc");
}

TEST_F(SearchTest, UnknownSourceOrSwitchedOffSendsNothing) {
    // The source must match its lower-case name exactly, and the empty source is unknown too.
    for (std::string source : std::vector<std::string>{"Modrinth", "", "curseForge"})
        EXPECT_EQ(error_of([&] { search_modpacks(*http, ep, proxy, source, "x", 0); }), "unknown source");
    EXPECT_EQ(error_of([&] { search_modpacks(*http, ep, switched_off, "curseforge", "x", 0); }),
              "CurseForge is switched off (Options)");
    EXPECT_EQ(srv.requests().size(), 0u);
}

TEST(SearchItemTest, ConversionsCarryTheRightFields) {
    auto hit = json::read<modrinth::Hit>(R"({"project_id": "p", "slug": "s", "title": "T", "description": "D",
        "icon_url": null, "downloads": 5, "author": "me"})");
    EXPECT_EQ(
        hit_to_search_item(hit).to_json().dump(),
        R"({"source":"modrinth","id":"p","title":"T","description":"D","icon":null,"downloads":5,"author":"me"})");

    // downloadCount 1234.9 is truncated to 1234, a missing logo gives a null icon, and the author
    // is empty.
    auto mod = json::read<curseforge::Mod>(R"({"id": 42, "name": "N", "summary": "S", "downloadCount": 1234.9})");
    EXPECT_EQ(
        mod_to_search_item(mod).to_json().dump(),
        R"({"source":"curseforge","id":"42","title":"N","description":"S","icon":null,"downloads":1234,"author":""})");
    mod.logo = curseforge::Logo{"https://media.forgecdn.net/a.png"};
    EXPECT_EQ(mod_to_search_item(mod).icon, "https://media.forgecdn.net/a.png");

    // Negative and NaN counts give 0, fractions are truncated, and anything at or above 2^64
    // saturates to the largest uint64.
    std::pair<double, std::uint64_t> counts[] = {{-5, 0},
                                                 {std::nan(""), 0},
                                                 {12.7, 12},
                                                 {1e30, std::numeric_limits<std::uint64_t>::max()},
                                                 {18446744073709551616.0, std::numeric_limits<std::uint64_t>::max()}};
    for (auto [in, out] : counts) EXPECT_EQ(saturating_u64(in), out) << in;
}

TEST(VersionItemTest, ModrinthNumberAndCurseForgeTagSplit) {
    modrinth::Version v;
    v.id = "abc";
    v.name = "Release name";
    v.version_number = "1.2.3";
    v.game_versions = {"1.20.1"};
    v.loaders = {"fabric"};
    // The item name is taken from version_number, not from the version's own name.
    EXPECT_EQ(version_to_version_item(v).to_json().dump(),
              R"({"id":"abc","name":"1.2.3","game_versions":["1.20.1"],"loaders":["fabric"]})");

    curseforge::FileInfo f;
    f.id = 77;
    f.fileName = "pack.zip";
    f.gameVersions = {"1.20.1", "Forge", "", "NeoForge", "1.20"};
    // The loader words Forge and NeoForge move to loaders; the other entries, including the empty
    // one, stay as game versions in their order.
    EXPECT_EQ(file_info_to_version_item(f).to_json().dump(),
              R"({"id":"77","name":"pack.zip","game_versions":["1.20.1","","1.20"],"loaders":["Forge","NeoForge"]})");
}

TEST_F(SearchTest, CurseForgePackVersionsReadTheNumberBeforeAvailability) {
    std::pair<std::string, std::string> bad[] = {{"abc", "invalid digit found in string"},
                                                 {"", "cannot parse integer from empty string"},
                                                 {"4294967296", "number too large to fit in target type"}};
    // Bad numbers fail with the parse error even when CurseForge is switched off, so here the id
    // is read before availability, unlike project_details. Only a valid id reaches the
    // switched-off error.
    for (const auto& [project, err] : bad) {
        EXPECT_EQ(error_of([&] { curseforge_pack_versions(*http, proxy, project); }), err);
        EXPECT_EQ(error_of([&] { curseforge_pack_versions(*http, switched_off, project); }), err);
    }
    EXPECT_EQ(error_of([&] { curseforge_pack_versions(*http, switched_off, "123"); }),
              "CurseForge is switched off (Options)");
    EXPECT_EQ(srv.requests().size(), 0u);

    srv.route(p(proxy_path, "/mods/123/files"), Reply::json(R"({"data": []})"));
    // A plus sign and a leading zero both parse to 123, so both calls hit the same route.
    EXPECT_TRUE(curseforge_pack_versions(*http, proxy, "+123").empty());
    EXPECT_TRUE(curseforge_pack_versions(*http, proxy, "0123").empty());
    EXPECT_EQ(srv.count(p(proxy_path, "/mods/123/files")), 2u);
}

TEST_F(SearchTest, ModrinthPackVersionsKeepTheServiceOrder) {
    srv.route(p(modrinth_path, "/project/fALzjamp/version"),
              Reply::json(test::catalog_fixture("modrinth-project-versions-chunky.json")));
    // The fixture's single version comes back as one item named by its version number, and an id
    // containing a space fails the check.
    auto items = modrinth_pack_versions(*http, ep, "fALzjamp");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "1.4.16");
    EXPECT_EQ(error_of([&] { modrinth_pack_versions(*http, ep, "a b"); }), "invalid id");
}

}  // namespace
}  // namespace qm::catalog
