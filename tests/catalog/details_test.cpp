/*
 * Tests the project-details layer: the link and image filters, game-version sorting, the mapping
 * of raw Modrinth and CurseForge JSON into one details record, and project_details.
 * project_details checks the source and id, fetches from the local HTTPS test server and merges in
 * the CurseForge description. The pure checks take the default endpoint set. The fetching tests
 * use the fixture's client, its endpoints and the proxy and switched_off access values. The
 * expected to_json().dump() strings fix the field order and show which malformed inputs are
 * dropped instead of failing the call.
 */
#include "core/catalog/details.hpp"

#include <gtest/gtest.h>

#include "catalog_test_util.hpp"
#include "support/https_server.hpp"

namespace qm::catalog {
namespace {

using test::error_of;
using test::modrinth_path;
using test::p;
using test::proxy_path;
using test::Reply;

// Default-built endpoint set; the image checks below show it admitting the Modrinth and forgecdn
// CDN hosts.
const net::Endpoints real;

TEST(DetailsChecksTest, LinksAndImages) {
    // The host prefix is 20 characters, so the two padded cases are exactly 1000 and 1001
    // characters long. 1000 is kept and 1001 is refused, which makes 1000 the length limit.
    const std::string host = "https://example.org/";
    struct Case {
        std::string url;
        bool kept;
    } links[] = {
        {"https://github.com/a/b/issues", true},
        {"HTTPS://github.com/x", true},
        {"http://github.com/x", false},
        {"ftp://github.com/x", false},
        {"not a url", false},
        {"/relative", false},
        {host + std::string(1000 - host.size(), 'a'), true},
        {host + std::string(1001 - host.size(), 'a'), false},
    };
    // Only https passes, in any letter case; plain http, other schemes, non-URLs and relative
    // paths are refused.
    for (const auto& c : links) EXPECT_EQ(checked_link_url(c.url).has_value(), c.kept) << c.url;
    EXPECT_EQ(checked_link_url("HTTPS://github.com/x"), "HTTPS://github.com/x");  // as received

    // Images must be https on an allowed host. A port or query string does not matter, but a
    // lookalike host that merely begins with an allowed name is refused.
    EXPECT_TRUE(is_allowed_image_url("https://cdn.modrinth.com/data/a/icon.png", real));
    EXPECT_TRUE(is_allowed_image_url("https://media.forgecdn.net:8443/x.png?y=1", real));
    EXPECT_FALSE(is_allowed_image_url("http://cdn.modrinth.com/a.png", real));
    EXPECT_FALSE(is_allowed_image_url("https://evil.example/a.png", real));
    EXPECT_FALSE(is_allowed_image_url("https://cdn.modrinth.com.evil.example/a.png", real));
}

TEST(DetailsChecksTest, GameVersionsNewestFirstWithoutNeighbouringRepeats) {
    using V = std::vector<std::string>;
    // The duplicate 1.20.1 entries become adjacent after sorting and collapse to one, and the
    // snapshot-style 24w14a ranks after every numeric release.
    EXPECT_EQ(sort_game_versions({"1.20.1", "1.21", "1.20.1", "24w14a", "1.8.9"}),
              (V{"1.21", "1.20.1", "1.8.9", "24w14a"}));
    // The two 1.20 entries are not neighbours in the input, but they meet after sorting, so only
    // one survives.
    EXPECT_EQ(sort_game_versions({"1.20", "1.20.1", "1.20"}), (V{"1.20.1", "1.20"}));
    // Same key, different text between: both equal texts stay; stable order.
    EXPECT_EQ(sort_game_versions({"1.21-pre1", "1.21-rc1", "1.21-pre1"}), (V{"1.21-pre1", "1.21-rc1", "1.21-pre1"}));
    // The expected order puts +1.5 ahead of 1.0.3 and the malformed 1..2 last.
    EXPECT_EQ(sort_game_versions({"1..2", "1.0.3", "+1.5"}), (V{"+1.5", "1.0.3", "1..2"}));
}

TEST(ModrinthDetailsTest, MapsAndFiltersTheProject) {
    // The input mixes valid fields with wrong-typed or disallowed ones so that the dump shows each
    // filter at work. Downloads 1.5 becomes 0, the number in categories is dropped and the gallery
    // keeps only CDN images, giving an empty title where one is missing. The http source link, the
    // null wiki and the numeric donation url all vanish, and the license shows its name.
    auto project = json::Value::parse(R"({
        "id": "AANobbMI", "slug": "sodium", "project_type": "mod", "title": "Sodium", "description": "fast",
        "body": "# text", "icon_url": "https://cdn.modrinth.com/i.png", "downloads": 1.5,
        "categories": ["optimization", 3], "game_versions": ["1.20", "1.20.1", "1.20"], "loaders": ["fabric", "quilt"],
        "gallery": [{"url": "https://cdn.modrinth.com/g1.png", "title": "One"},
                    {"url": "https://evil.example/g2.png", "title": "Two"},
                    {"url": "https://cdn.modrinth.com/g3.png"}],
        "issues_url": "https://github.com/i", "source_url": "http://github.com/s", "wiki_url": null,
        "discord_url": "https://discord.gg/x",
        "donation_urls": [{"url": "https://ko-fi.com/a"}, {"url": 5}, {"url": "https://patreon.com/b"}],
        "license": {"id": "LGPL-3.0-only", "name": "GNU LGPL"}, "updated": "2024-01-01T00:00:00Z"})");
    // The page URL is built from project_type and slug, and the game versions come out newest
    // first with the repeat removed.
    EXPECT_EQ(
        modrinth_details(project, real).to_json().dump(),
        R"({"source":"modrinth","id":"AANobbMI","title":"Sodium","summary":"fast",)"
        R"("icon":"https://cdn.modrinth.com/i.png","body":"# text","body_format":"markdown","downloads":0,)"
        R"("followers":null,"categories":["optimization"],"game_versions":["1.20.1","1.20"],)"
        R"("loaders":["fabric","quilt"],"gallery":[{"url":"https://cdn.modrinth.com/g1.png","title":"One"},)"
        R"({"url":"https://cdn.modrinth.com/g3.png","title":""}],"links":[)"
        R"({"label":"Fehler melden","url":"https://github.com/i"},{"label":"Discord","url":"https://discord.gg/x"},)"
        R"({"label":"Spenden","url":"https://ko-fi.com/a"},{"label":"Spenden","url":"https://patreon.com/b"}],)"
        R"("license":"GNU LGPL","updated":"2024-01-01T00:00:00Z","page_url":"https://modrinth.com/mod/sodium"})");

    // Without project_type the page URL falls back to the modpack path, with the space in the slug
    // percent-encoded as %20. Integer counts pass through unchanged, and a null icon stays empty.
    auto bare = json::Value::parse(R"({"slug": "pack one", "downloads": 12, "followers": 3, "icon_url": null})");
    auto d = modrinth_details(bare, real);
    EXPECT_EQ(d.page_url, "https://modrinth.com/modpack/pack%20one");
    EXPECT_EQ(d.downloads, 12u);
    EXPECT_EQ(d.followers, 3u);
    EXPECT_EQ(d.icon, std::nullopt);
    // An empty slug or a dot-dot slug gives no page URL at all rather than a broken one.
    EXPECT_EQ(modrinth_details(json::Value::parse(R"({"slug": ""})"), real).page_url, std::nullopt);
    EXPECT_EQ(modrinth_details(json::Value::parse(R"({"slug": "..", "project_type": "mod"})"), real).page_url,
              std::nullopt);
    // A document that is not an object maps to an empty record instead of throwing.
    EXPECT_EQ(modrinth_details(json::Value::parse("[1]"), real).title, "");
}

TEST(CurseForgeDetailsTest, MapsTheModAndItsFileIndexes) {
    // The numeric id becomes a string and downloadCount 12.7 is truncated to 12. Categories
    // without a name are skipped. The file indexes give game versions without the loader word or
    // the empty entry, newest first and deduplicated, and the loader list shows only fabric and
    // forge for the codes present.
    auto mod = json::Value::parse(R"({
        "id": 238222, "name": "JEI", "summary": "items", "downloadCount": 12.7,
        "logo": {"thumbnailUrl": "https://media.forgecdn.net/t.png"},
        "categories": [{"name": "API"}, {"id": 1}, {"name": "Utility"}],
        "latestFilesIndexes": [{"gameVersion": "1.20.1", "modLoader": 4}, {"gameVersion": "Forge", "modLoader": 1},
                               {"gameVersion": "1.21", "modLoader": 4}, {"gameVersion": "", "modLoader": 0},
                               {"gameVersion": "1.20.1", "modLoader": 2}],
        "screenshots": [{"url": "https://evil.example/s.png"}, {"url": "https://media.forgecdn.net/s.png", "title": "S"}],
        "links": {"websiteUrl": "https://www.curseforge.com/minecraft/mc-mods/jei", "issuesUrl": "https://github.com/i",
                  "sourceUrl": "ftp://x", "wikiUrl": "https://wiki.example"},
        "dateModified": "2024-02-02"})");
    // websiteUrl becomes page_url instead of a link, and the ftp source is dropped. The
    // description argument is used verbatim as an html body, and the license stays null.
    EXPECT_EQ(
        curseforge_details(mod, "<p>hi</p>", real).to_json().dump(),
        R"({"source":"curseforge","id":"238222","title":"JEI","summary":"items",)"
        R"("icon":"https://media.forgecdn.net/t.png","body":"<p>hi</p>","body_format":"html","downloads":12,)"
        R"("followers":null,"categories":["API","Utility"],"game_versions":["1.21","1.20.1"],)"
        R"("loaders":["fabric","forge"],"gallery":[{"url":"https://media.forgecdn.net/s.png","title":"S"}],)"
        R"("links":[{"label":"Fehler melden","url":"https://github.com/i"},{"label":"Wiki","url":"https://wiki.example"}],)"
        R"("license":null,"updated":"2024-02-02","page_url":"https://www.curseforge.com/minecraft/mc-mods/jei"})");

    // Each raw downloadCount text is spliced into a JSON object. A negative number gives 0, 1e30
    // saturates at the largest uint64, a string gives 0 and 42 passes through.
    std::pair<const char*, std::uint64_t> counts[] = {
        {"-5", 0}, {"1e30", 18446744073709551615u}, {"\"7\"", 0}, {"42", 42}};
    for (auto [count, expected] : counts)
        EXPECT_EQ(curseforge_details(json::Value::parse(std::string(R"({"downloadCount": )") + count + "}"), "", real)
                      .downloads,
                  expected)
            << count;
    // A negative id is not turned into text; the id stays empty.
    EXPECT_EQ(curseforge_details(json::Value::parse(R"({"id": -1})"), "", real).id, "");
}

// Runs project_details against the test server and returns the thrown message, so that each case
// can compare the error text.
class ProjectDetailsTest : public test::CatalogServerTest {
protected:
    std::string error(const CurseForgeAccess& cf, std::string_view source, std::string_view id) {
        return error_of([&] { project_details(*http, ep, cf, source, id); });
    }
};

// Every case must fail before the server is contacted, as the zero request count at the end
// confirms.
TEST_F(ProjectDetailsTest, IdsAndSourcesAreCheckedBeforeAnyRequest) {
    struct Case {
        std::string source, id, error;
    } cases[] = {
        {"modrinth", "a.b", "invalid id"},
        {"modrinth", std::string(65, 'a'), "invalid id"},
        {"modrinth", "", "invalid id"},
        {"curseforge", "", "cannot parse integer from empty string"},
        {"curseforge", "-1", "invalid digit found in string"},
        {"curseforge", "4294967296", "number too large to fit in target type"},
        {"Modrinth", "x", "unknown source"},
    };
    // CurseForge ids must parse as an unsigned 32-bit integer, so the empty string, a minus sign
    // and 4294967296 (one past the largest value) each fail with the parser's message. Source
    // names are matched case-sensitively.
    for (const auto& c : cases) EXPECT_EQ(error(proxy, c.source, c.id), c.error) << c.source << " " << c.id;
    // With CurseForge switched off, the availability error comes before the id is parsed, so even
    // abc reports switched off. Modrinth ids are still checked whatever the CurseForge access.
    EXPECT_EQ(error(switched_off, "curseforge", "abc"), "CurseForge is switched off (Options)");
    EXPECT_EQ(error(switched_off, "modrinth", "a.b"), "invalid id");
    EXPECT_EQ(srv.requests().size(), 0u);
}

TEST_F(ProjectDetailsTest, ModrinthProjectIsFetchedAndMapped) {
    // 64 characters is the longest accepted Modrinth id, one less than the rejected case above.
    std::string id(64, 'a');
    srv.route(p(modrinth_path, "/project/" + id), Reply::json(R"({"id": "x", "title": "T", "slug": "t"})"));
    auto d = project_details(*http, ep, switched_off, "modrinth", id);
    EXPECT_EQ(d.title, "T");
    // The reply has no project_type, so the page URL takes the modpack path under the endpoint's
    // Modrinth site.
    EXPECT_EQ(d.page_url, ep.modrinth_site + "/modpack/t");
    // A 404 from the service surfaces as an error naming the full request URL.
    EXPECT_EQ(error(proxy, "modrinth", "missing"), "HTTP status client error (404 Not Found) for url (" +
                                                       srv.url(p(modrinth_path, "/project/missing")) + ")");
}

TEST_F(ProjectDetailsTest, CurseForgeDescriptionIsBestEffort) {
    srv.route(p(proxy_path, "/mods/42"), Reply::json(R"({"data": {"id": 42, "name": "N"}})"));
    srv.route(p(proxy_path, "/mods/42/description"), Reply::json(R"({"data": "<b>long</b>"})"));
    // The id +42 parses to 42 and hits the same route; the leading zeros in 042 and 007 below are
    // handled the same way.
    auto d = project_details(*http, ep, proxy, "curseforge", "+42");
    EXPECT_EQ(d.title, "N");
    EXPECT_EQ(d.body, "<b>long</b>");

    // A description reply whose data is not a string, or one that fails with status 500, leaves
    // the body empty without failing the mod lookup.
    srv.route(p(proxy_path, "/mods/42/description"), Reply::json(R"({"data": 5})"));
    EXPECT_EQ(project_details(*http, ep, proxy, "curseforge", "042").body, "");
    srv.route(p(proxy_path, "/mods/42/description"), Reply::status_only(500));
    d = project_details(*http, ep, proxy, "curseforge", "42");
    EXPECT_EQ(d.body, "");
    EXPECT_EQ(d.title, "N");

    // A mod reply without data still yields a record in which every field takes its default; only
    // the separately fetched description fills body.
    srv.route(p(proxy_path, "/mods/7"), Reply::json(R"({"error": "none"})"));
    srv.route(p(proxy_path, "/mods/7/description"), Reply::json(R"({"data": "d"})"));
    EXPECT_EQ(project_details(*http, ep, proxy, "curseforge", "007").to_json().dump(),
              R"({"source":"curseforge","id":"","title":"","summary":"","icon":null,"body":"d","body_format":"html",)"
              R"("downloads":0,"followers":null,"categories":[],"game_versions":[],"loaders":[],"gallery":[],)"
              R"("links":[],"license":null,"updated":null,"page_url":null})");

    // Unlike a bad description, an undecodable mod reply fails the whole call.
    srv.route(p(proxy_path, "/mods/8"), Reply::json("not json"));
    EXPECT_NE(error(proxy, "curseforge", "8").find("error decoding response body"), std::string::npos);
}

}  // namespace
}  // namespace qm::catalog
