/*
 * Tests the version list commands against one fixed manifest and a local HTTPS server.
 * parse_version_manifest feeds filter_versions_by_type, where each VersionFlags field adds one
 * category to the releases, which are always shown. minecraft_versions downloads the manifest
 * before it calls its flags callback. version_images prefixes the launcher content endpoint to
 * kept image paths. Malformed feeds and failed downloads surface as Error.
 */
#include "core/game/version_list.hpp"

#include <gtest/gtest.h>

#include "support/https_server.hpp"

namespace qm::game {
namespace {

using test::HttpsServer;
using test::Reply;

// One entry of every kind the classification tells apart.
constexpr std::string_view manifest_text = R"({
  "latest": {"release": "1.21.1", "snapshot": "24w14potato"},
  "versions": [
    {"id": "24w14potato", "type": "snapshot", "url": "u", "sha1": "s"},
    {"id": "1.21.1", "type": "release", "url": "u", "sha1": "s"},
    {"id": "1.21-pre1", "type": "snapshot", "url": "u", "sha1": "s"},
    {"id": "1.14_combat-212796", "type": "snapshot", "url": "u", "sha1": "s"},
    {"id": "Combat Test 8c", "type": "snapshot", "url": "u", "sha1": "s"},
    {"id": "1.19_deep_dark_experimental_snapshot-1", "type": "snapshot", "url": "u", "sha1": "s"},
    {"id": "2.0", "type": "release", "url": "u", "sha1": "s"},
    {"id": "b1.7.3", "type": "old_beta", "url": "u", "sha1": "s"},
    {"id": "a1.0.4", "type": "old_alpha", "url": "u", "sha1": "s"},
    {"id": "1.0", "type": "release", "url": "u", "sha1": "s"}
  ]
})";

// Joins each entry as "id=category", so one vector comparison checks order and classification
// together.
std::vector<std::string> rendered(const std::vector<VersionListEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id + "=" + e.category);
    return out;
}

// Each flag is set alone and then all three together. A group that appears only under its own flag
// shows the flags do not depend on one another.
TEST(VersionList, FlagsOpenTheirGroupsIndependently) {
    auto entries = parse_version_manifest(manifest_text).versions;
    struct Case {
        VersionFlags flags;
        std::vector<std::string> expected;
    };
    // Releases appear in every case, in manifest order. The old_beta and old_alpha entries appear
    // in none. 24w14potato is typed snapshot yet shows only under the April fools flag.
    const Case cases[] = {
        {{}, {"1.21.1=release", "2.0=release", "1.0=release"}},
        {{.show_april_fools = true}, {"24w14potato=aprilfools", "1.21.1=release", "2.0=release", "1.0=release"}},
        {{.show_snapshots = true},
         {"1.21.1=release", "1.21-pre1=snapshot", "Combat Test 8c=snapshot", "2.0=release", "1.0=release"}},
        {{.show_experimental = true},
         {"1.21.1=release", "1.14_combat-212796=experimental", "1.19_deep_dark_experimental_snapshot-1=experimental",
          "2.0=release", "1.0=release"}},
        {{true, true, true},
         {"24w14potato=aprilfools", "1.21.1=release", "1.21-pre1=snapshot", "1.14_combat-212796=experimental",
          "Combat Test 8c=snapshot", "1.19_deep_dark_experimental_snapshot-1=experimental", "2.0=release",
          "1.0=release"}},
    };
    // Filtering keeps the manifest's order and only drops entries.
    for (const auto& c : cases) EXPECT_EQ(rendered(filter_versions_by_type(entries, c.flags)), c.expected);
}

// The flags callback records how many manifest requests the server had seen when it ran. A count
// of 1 shows the flags are read after the download, not before.
TEST(VersionList, CommandReadsTheFlagsAfterTheDownload) {
    HttpsServer srv;
    auto endpoints = srv.endpoints();
    const std::string path = "/piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    srv.route(path, Reply::json(std::string(manifest_text)));
    auto client = srv.client();

    std::size_t requests_when_read = 0;
    auto list = minecraft_versions(*client, endpoints, [&] {
        requests_when_read = srv.count(path);
        return VersionFlags{.show_snapshots = true};
    });
    EXPECT_EQ(requests_when_read, 1u);
    // 24w14potato is hidden, since only snapshots are on, so the first entry is 1.21.1, serialized
    // as just id and category.
    EXPECT_EQ(json::dump_compact(to_json(list).at(0)), R"({"id":"1.21.1","category":"release"})");
    // Five entries are the three releases plus 1.21-pre1 and Combat Test 8c, matching the snapshot
    // row of the table.
    EXPECT_EQ(list.size(), 5u);

    // A failed download or an unreadable manifest fails without reading the flags.
    bool read = false;
    // The comma expression sets read and then returns default flags, so any call of the callback
    // is remembered.
    auto flags = [&] { return read = true, VersionFlags{}; };
    srv.route(path, Reply::status_only(503));
    EXPECT_THROW(minecraft_versions(*client, endpoints, flags), Error);
    // A manifest with no versions array must fail in parsing, and the error chain names the field.
    srv.route(path, Reply::json(R"({"latest": {"release": "a", "snapshot": "b"}})"));
    try {
        minecraft_versions(*client, endpoints, flags);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.chain().find("missing field `versions`"), std::string::npos) << e.chain();
    }
    EXPECT_FALSE(read);
}

// Of nine feed entries only 1.21 and 24w14a survive. The others are dropped for these reasons:
// "../secret.jpg" and "a..b.jpg" contain "..", "/v2/image/" is the wrong folder, "Release" differs
// in case, the image is missing or null, or the type is beta. A bare "/v2/images/" is still
// accepted.
TEST(VersionImages, OnlyReleaseAndSnapshotPicturesBelowTheImageFolder) {
    HttpsServer srv;
    auto endpoints = srv.endpoints();
    srv.route("/launchercontent.mojang.com/v2/javaPatchNotes.json", Reply::json(R"({"version": 1, "entries": [
      {"version": "1.21", "type": "release", "image": {"url": "/v2/images/1.21.jpg", "title": "x"}, "body": "..."},
      {"version": "24w14a", "type": "snapshot", "image": {"url": "/v2/images/"}},
      {"version": "1.20", "type": "release", "image": {"url": "/v2/images/../secret.jpg"}},
      {"version": "1.19", "type": "release", "image": {"url": "/v2/images/a..b.jpg"}},
      {"version": "1.18", "type": "release", "image": {"url": "/v2/image/1.18.jpg"}},
      {"version": "1.17", "type": "Release", "image": {"url": "/v2/images/1.17.jpg"}},
      {"version": "1.16", "type": "snapshot"},
      {"version": "1.15", "type": "release", "image": null},
      {"version": "1.0", "type": "beta", "image": {"url": "/v2/images/1.0.jpg"}}
    ]})"));
    auto client = srv.client();

    auto images = version_images(*client, endpoints);
    // Both sides go through parse and dump_compact, so only content counts, not whitespace. Each
    // URL is the endpoint followed by the feed's path.
    const std::string base = endpoints.launcher_content;
    EXPECT_EQ(json::dump_compact(to_json(images)),
              json::dump_compact(json::Value::parse(R"([["1.21",")" + base + R"(/v2/images/1.21.jpg"],["24w14a",")" +
                                                    base + R"(/v2/images/"]])")));
}

TEST(VersionImages, AFeedEntryWithoutItsRequiredKeysFailsTheCommand) {
    HttpsServer srv;
    auto endpoints = srv.endpoints();
    auto client = srv.client();
    const std::string path = "/launchercontent.mojang.com/v2/javaPatchNotes.json";
    // These bodies fail in order: an entry without type or image, no "entries" key, a duplicated
    // "entries" key, and text after the JSON value. Each must throw rather than yield an empty
    // list.
    for (std::string body : {R"({"entries": [{"version": "1.21"}]})", R"({"items": []})",
                             R"({"entries": [], "entries": []})", R"({"entries": []} x)"}) {
        srv.route(path, Reply::json(body));
        EXPECT_THROW(version_images(*client, endpoints), Error) << body;
    }
}

}  // namespace
}  // namespace qm::game
