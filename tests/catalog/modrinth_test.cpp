/*
 * Tests the Modrinth client: id validation, search parameter encoding and answer decoding, chunked
 * bulk project lookups and loader- and version-filtered version lists. It also covers the
 * hash-to-version POST and the pure helpers for facets, preferred versions and primary files. The
 * network tests run against the local HTTPS server from CatalogServerTest. They check both the
 * recorded requests and that bad input fails before anything is sent.
 */
#include "core/catalog/modrinth.hpp"

#include <gtest/gtest.h>

#include "catalog_test_util.hpp"
#include "support/https_server.hpp"

namespace qm::catalog {
namespace {

using test::error_of;
using test::modrinth_path;
using test::p;
using test::Reply;

using ModrinthTest = test::CatalogServerTest;

// Accepted ids run up to 64 characters and may contain dots, dashes and underscores. The empty id,
// 65 characters, a lone dot or dot-dot, and ids with a space, slash, percent sign, non-ASCII bytes
// or a newline are refused.
TEST(ModrinthIdTest, AcceptsOnlyShortPlainAsciiIds) {
    for (const std::string& ok :
         std::vector<std::string>{"AANobbMI", "sodium", "fabric-api", "1.20.1", "a_b.c-d", std::string(64, 'a')})
        EXPECT_NO_THROW(check_modrinth_id(ok)) << ok;
    for (const std::string& bad :
         std::vector<std::string>{"", std::string(65, 'a'), "a b", "a/b", "a%2F", "caf\xC3\xA9", ".", "..", "a\nb"})
        EXPECT_EQ(error_of([&] { check_modrinth_id(bad); }), "invalid id") << bad;
}

TEST_F(ModrinthTest, SearchSendsEncodedPairsAndReadsHits) {
    srv.route(p(modrinth_path, "/search"), Reply::json(R"({"hits": [
        {"project_id": "p1", "slug": "s", "title": "T", "description": "D", "icon_url": null,
         "downloads": 7, "author": "someone"}], "total_hits": 1})"));
    // The two numbers after the facets are limit and offset. A limit of 0 is raised to 1 here and
    // 80 is lowered to 50 below, so the limit is clamped to 1..50. The space encodes as +, and the
    // colon and quote as %3A and %22.
    auto result = modrinth_search(*http, ep, "a b:\"", R"([["project_type:modpack"]])", 0, 40);
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits[0].icon_url, std::nullopt);
    EXPECT_TRUE(result.hits[0].categories.empty());
    EXPECT_EQ(result.hits[0].author, "someone");
    EXPECT_EQ(srv.requests().back().query,
              "query=a+b%3A%22&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D&limit=1&offset=40");

    modrinth_search(*http, ep, "", "[]", 80, 0);
    EXPECT_EQ(srv.requests().back().query, "query=&facets=%5B%5D&limit=50&offset=0");
}

TEST_F(ModrinthTest, OneBadElementOrAMissingKeyFailsTheWholeAnswer) {
    srv.route(p(modrinth_path, "/search"), Reply::json(R"({"hits": []})"));
    // A missing total_hits, or one hit without a slug, fails the whole search instead of skipping
    // that hit.
    EXPECT_NE(error_of([&] {
                  modrinth_search(*http, ep, "", "[]", 20, 0);
              }).find("error decoding response body: missing field `total_hits`"),
              std::string::npos);
    srv.route(p(modrinth_path, "/search"), Reply::json(R"({"total_hits": 1, "hits": [
        {"project_id": "p1", "title": "T", "description": "D", "downloads": 7, "author": "a"}]})"));
    EXPECT_NE(error_of([&] { modrinth_search(*http, ep, "", "[]", 20, 0); }).find("missing field `slug`"),
              std::string::npos);
}

TEST_F(ModrinthTest, StatusErrorNamesTheFullUrl) {
    // The 503 error names the full URL, encoded query string included.
    srv.route(p(modrinth_path, "/search"), Reply::status_only(503));
    EXPECT_EQ(error_of([&] { modrinth_search(*http, ep, "x", "[]", 20, 0); }),
              "HTTP status server error (503 Service Unavailable) for url (" +
                  srv.url(p(modrinth_path, "/search?query=x&facets=%5B%5D&limit=20&offset=0")) + ")");
}

TEST_F(ModrinthTest, ProjectsGoInChunksOfAHundredCheckedBeforeEachRequest) {
    // An empty id list returns at once without a request.
    srv.route(p(modrinth_path, "/projects"), Reply::json(R"([{"title": "No id"}])"));
    EXPECT_TRUE(modrinth_projects(*http, ep, {}).empty());
    EXPECT_EQ(srv.count(p(modrinth_path, "/projects")), 0u);

    std::vector<std::string> ids;
    // The 101 ids split into a chunk of 100 and a chunk of 1, so two requests go out and the
    // second carries only id100. Each reply's project lacks an id and decodes with an empty one.
    for (int i = 0; i < 101; ++i) ids.push_back("id" + std::to_string(i));
    auto projects = modrinth_projects(*http, ep, ids);
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0].id, "");
    auto sent = srv.requests(p(modrinth_path, "/projects"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].query, "ids=%5B%22id100%22%5D");

    // The bad id at index 2 lies in the first chunk, so the call fails before any new request and
    // the count stays at 2.
    auto third_bad = ids;
    third_bad[2] = "bad id";
    EXPECT_EQ(error_of([&] { modrinth_projects(*http, ep, third_bad); }), "invalid id");
    EXPECT_EQ(srv.count(p(modrinth_path, "/projects")), 2u);

    // With 160 ids and a bad one at index 149, the first chunk of 100 is sent and the second fails
    // its check before sending. Exactly one more request is counted.
    ids.resize(160, "ok");
    ids[149] = "a/b";
    EXPECT_EQ(error_of([&] { modrinth_projects(*http, ep, ids); }), "invalid id");
    EXPECT_EQ(srv.count(p(modrinth_path, "/projects")), 3u);

    // A missing id is tolerated above, but a missing title fails decoding.
    srv.route(p(modrinth_path, "/projects"), Reply::json(R"([{"id": "x"}])"));
    EXPECT_NE(error_of([&] { modrinth_projects(*http, ep, {"x"}); }).find("missing field `title`"), std::string::npos);
}

TEST_F(ModrinthTest, RealProjectListReads) {
    srv.route(p(modrinth_path, "/projects"), Reply::json(test::catalog_fixture("modrinth-projects-bulk.json")));
    auto projects = modrinth_projects(*http, ep, {"gvQqBUqZ"});
    ASSERT_FALSE(projects.empty());
    EXPECT_EQ(projects[0].id, "gvQqBUqZ");
    EXPECT_EQ(projects[0].title, "Lithium");
}

TEST_F(ModrinthTest, ProjectVersionsFilterByLoaderNamesAndVersion) {
    srv.route(p(modrinth_path, "/project/fALzjamp/version"),
              Reply::json(test::catalog_fixture("modrinth-project-versions-chunky.json")));
    // Vanilla sends an empty loaders list, while quilt below sends quilt and fabric together.
    auto versions = modrinth_project_versions(*http, ep, "fALzjamp", "1.21.1", store::Loader::vanilla);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].version_number, "1.4.16");
    EXPECT_EQ(versions[0].files[0].hashes.sha1, "2b68d2bd507cd9f45fdd637ba32e8a47de6bda35");
    EXPECT_EQ(versions[0].dependencies[0].project_id, "P7dR8mSH");
    // The single game version is sent as a percent-encoded JSON array.
    EXPECT_EQ(srv.requests().back().query, "loaders=%5B%5D&game_versions=%5B%221.21.1%22%5D");

    modrinth_project_versions(*http, ep, "fALzjamp", "1.21.1", store::Loader::quilt);
    EXPECT_EQ(srv.requests().back().query, "loaders=%5B%22quilt%22%2C%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D");

    // The pack version list requests the same path without any filter query.
    modrinth_pack_versions_list(*http, ep, "fALzjamp");
    EXPECT_EQ(srv.requests().back().query, "");

    auto before = srv.requests().size();
    // Both the project id and the game version go through the id check, so 1 21 with a space
    // fails. None of these three calls sends a request.
    EXPECT_EQ(error_of([&] { modrinth_project_versions(*http, ep, "a/b", "1.21", store::Loader::fabric); }),
              "invalid id");
    EXPECT_EQ(error_of([&] { modrinth_project_versions(*http, ep, "ok", "1 21", store::Loader::fabric); }),
              "invalid id");
    EXPECT_EQ(error_of([&] { modrinth_pack_versions_list(*http, ep, ".."); }), "invalid id");
    EXPECT_EQ(srv.requests().size(), before);
}

TEST_F(ModrinthTest, VersionFilesPostsAllHashesOnce) {
    // An empty hash list returns an empty map without contacting the server.
    EXPECT_TRUE(modrinth_version_files(*http, ep, {}).empty());
    EXPECT_EQ(srv.requests().size(), 0u);

    const std::string version = R"({"id": "v", "name": "n", "version_number": "1", "game_versions": [],
        "loaders": [], "files": [], "date_published": "d"})";
    srv.route(p(modrinth_path, "/version_files"), Reply::json("{\"aa\": " + version + ", \"cc\": " + version + "}"));
    // All three hashes go in one POST body with sha1 as the algorithm. Hashes the service does not
    // answer, here bb, are simply absent from the map.
    auto map = modrinth_version_files(*http, ep, {"aa", "bb", "cc"});
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.count("bb"), 0u);
    auto sent = srv.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, R"({"algorithm":"sha1","hashes":["aa","bb","cc"]})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST(ModrinthPureTest, FacetsFollowTheLoader) {
    // Vanilla adds no loader facet. Quilt also matches fabric, as two alternatives inside one
    // inner array.
    EXPECT_EQ(mod_search_facets("1.20.1", store::Loader::vanilla), R"([["project_type:mod"],["versions:1.20.1"]])");
    EXPECT_EQ(mod_search_facets("1.20.1", store::Loader::fabric),
              R"([["project_type:mod"],["versions:1.20.1"],["categories:fabric"]])");
    EXPECT_EQ(mod_search_facets("1.21", store::Loader::quilt),
              R"([["project_type:mod"],["versions:1.21"],["categories:quilt","categories:fabric"]])");
    EXPECT_EQ(mod_search_facets("1.21", store::Loader::neoforge),
              R"([["project_type:mod"],["versions:1.21"],["categories:neoforge"]])");
}

// Parses a Version from JSON text for the pure tests.
modrinth::Version version_of(std::string_view text) {
    return json::read<modrinth::Version>(text);
}

TEST(ModrinthPureTest, PreferredVersionAndPrimaryFile) {
    auto plain = version_of(R"({"id": "a", "name": "n", "version_number": "1", "game_versions": [],
        "loaders": [], "date_published": "d", "files": [
        {"url": "u1", "filename": "f1", "primary": false, "size": 1, "hashes": {}},
        {"url": "u2", "filename": "f2", "primary": false, "size": 2, "hashes": {"sha1": null}}]})");
    // A missing version_type decodes as an empty string, and a null sha1 hash is accepted.
    EXPECT_EQ(plain.version_type, "");
    auto release = plain;
    release.id = "b";
    release.version_type = "release";
    release.files[1].primary = true;

    // No versions gives nullptr. A release is preferred over an untyped version regardless of
    // position, and between equals the first one wins.
    EXPECT_EQ(preferred_version({}), nullptr);
    EXPECT_EQ(preferred_version({plain, release})->id, "b");
    EXPECT_EQ(preferred_version({plain, plain})->id, "a");
    // Without a primary flag the first file is taken; otherwise the flagged file wins, and a
    // version with no files gives nullptr.
    EXPECT_EQ(primary_file(plain)->filename, "f1");
    EXPECT_EQ(primary_file(release)->filename, "f2");
    plain.files.clear();
    EXPECT_EQ(primary_file(plain), nullptr);
}

}  // namespace
}  // namespace qm::catalog
