/*
 * Tests loader version resolution and loader profile installation against a local HTTPS server
 * whose routes are keyed by metadata host and path. The LoaderMeta fixture owns the server, the
 * endpoints and client taken from it, and a temporary data folder. Its resolve and install helpers
 * forward to resolve_loader_version and install_loader_profile with those. Table tests route a
 * body, call a helper, and compare either the returned string or the error text from error_of
 * against one expected column. pick_neoforge_version is tested directly without the server, and
 * profile tests also count requests and check what landed on disk.
 */
#include "core/game/loaders.hpp"

#include <gtest/gtest.h>

#include "core/game/versions.hpp"
#include "game/game_test_util.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

using store::Loader;
using test::HttpsServer;
using test::Reply;
using testing::error_of;
using testing::fixture;

// The per-version answer of the Fabric and Quilt services wraps each build of
// the real loader list as {"loader": ...}.
std::string loader_answer(const std::vector<json::Value>& builds) {
    json::Value out = json::Value::array();
    // Every entry carries the same intermediary version, so cases differ only in which builds are
    // listed and in what order.
    for (const auto& b : builds) out.push_back({{"loader", b}, {"intermediary", {{"version", "1.21.1"}}}});
    return json::dump_compact(out);
}

// Members initialise in declaration order, so endpoints and client are read from srv after it is
// built; data gives each test its own empty folder.
class LoaderMeta : public ::testing::Test {
protected:
    HttpsServer srv;
    net::Endpoints endpoints = srv.endpoints();
    net::HttpClientHandle client = srv.client();
    test::TempDir data;

    // Both helpers bind the fixture's client and endpoints; install also passes data.path() as the
    // root the profile is written under.
    std::string resolve(std::string_view mc, Loader loader) {
        return resolve_loader_version(*client, endpoints, mc, loader);
    }
    std::string install(Loader loader, std::string_view mc, std::string_view version) {
        return install_loader_profile(*client, endpoints, data.path(), loader, mc, version);
    }
};

// The first build marked stable wins, so unstable-then-stable yields the stable build's 0.19.3.
// When no listed build is marked stable, the first entry is taken: here the unmarked build with
// 0.19.1. An empty list is an error rather than an empty string.
TEST_F(LoaderMeta, FabricAndQuiltTakeTheFirstStableBuildElseTheFirst) {
    auto list = json::Value::parse(fixture("loaders/fabric-meta-v2-loader-list.json"));
    // The asserts below pin that the fixture's first build is stable and its second is not, which
    // the expected versions depend on.
    json::Value stable = list[0], unstable = list[1], unmarked = list[2];
    ASSERT_TRUE(stable["stable"].get<bool>());
    ASSERT_FALSE(unstable["stable"].get<bool>());
    unmarked.erase("stable");

    struct Case {
        Loader loader;
        std::string path;
        std::vector<json::Value> builds;
        std::string expected;
    };
    const Case cases[] = {
        {Loader::fabric, "/meta.fabricmc.net/v2/versions/loader/1.21.1", {unstable, stable}, "0.19.3"},
        {Loader::quilt, "/meta.quiltmc.org/v3/versions/loader/1.21.1", {unmarked, unstable}, "0.19.1"},
        {Loader::fabric, "/meta.fabricmc.net/v2/versions/loader/1.21.1", {},
         "no loader version for this Minecraft version"},
    };
    // The same path is routed again on each pass, so every case sees only its own builds.
    for (const auto& c : cases) {
        srv.route(c.path, Reply::json(loader_answer(c.builds)));
        std::string got;
        std::string err = error_of([&] { got = resolve("1.21.1", c.loader); });
        // error_of gives "no error" when the call returns, so the expected column holds a version
        // on success and the error text otherwise.
        EXPECT_EQ(err == "no error" ? got : err, c.expected);
    }
}

TEST_F(LoaderMeta, ForgePromotionsAndNeoForgeList) {
    const std::string promos = "/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";
    const std::string neo = "/maven.neoforged.net/api/maven/versions/releases/net/neoforged/neoforge";
    struct Case {
        Loader loader;
        std::string path, body, mc, expected;
    };
    // Forge prefers the recommended promotion, 47.4.9 over latest 47.4.10, and falls back to
    // latest when recommended is not a string. A missing entry for that Minecraft version, or no
    // promos key, gives the not-found error. For NeoForge, the non-string 7 is skipped and the
    // release 21.1.2 is chosen over 21.1.3-beta. A versions value that is not an array is
    // rejected, and a snapshot name maps to no version.
    const Case cases[] = {
        {Loader::forge, promos, R"({"promos": {"1.20.1-latest": "47.4.10", "1.20.1-recommended": "47.4.9"}})",
         "1.20.1", "47.4.9"},
        {Loader::forge, promos, R"({"promos": {"1.20.1-recommended": 5, "1.20.1-latest": "47.4.10"}})", "1.20.1",
         "47.4.10"},
        {Loader::forge, promos, R"({"promos": {"1.20.2-latest": "48.0.1"}})", "1.20.1",
         "no Forge version for this Minecraft version"},
        {Loader::forge, promos, R"({"homepage": "x"})", "1.20.1", "no Forge version for this Minecraft version"},
        {Loader::neoforge, neo, R"({"isSnapshot": false, "versions": ["21.0.1", "21.1.1", 7, "21.1.2", "21.1.3-beta"]})",
         "1.21.1", "21.1.2"},
        {Loader::neoforge, neo, R"({"versions": "21.1.1"})", "1.21.1", "bad NeoForge version list"},
        {Loader::neoforge, neo, R"({"versions": ["21.1.1"]})", "24w14a",
         "no NeoForge version for this Minecraft version"},
    };
    for (const auto& c : cases) {
        srv.route(c.path, Reply::json(c.body));
        std::string got;
        std::string err = error_of([&] { got = resolve(c.mc, c.loader); });
        EXPECT_EQ(err == "no error" ? got : err, c.expected) << c.body;
    }
    // The Minecraft version is checked even for Forge, whose promotions path does not contain it.
    EXPECT_EQ(error_of([&] { resolve("../1.20", Loader::forge); }), "bad mc version");
}

// NeoForge numbers drop the leading "1.": 1.21.1 maps to the 21.1 line and 1.20 to 20.0. A release
// beats any beta, so 21.1.2 wins over 21.1.3-beta. Betas are taken only when the line has no
// release, and then the later one (21.1.4-beta) wins. 21.10.1 matches 1.21.10 but not 1.21.1, so
// lines compare by whole number components. A non-numeric, truncated or unlisted Minecraft version
// gives nullopt.
TEST(NeoForgePick, NewestReleaseOfTheMinecraftLine) {
    const std::vector<std::string> listed = {"20.4.1", "21.1.1", "21.1.2", "21.1.3-beta", "21.10.1"};
    struct Case {
        std::vector<std::string> versions;
        std::string mc;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {listed, "1.21.1", "21.1.2"},
        {{"21.1.3-beta"}, "1.21.1", "21.1.3-beta"},
        {{"21.1.3-beta", "21.1.4-beta"}, "1.21.1", "21.1.4-beta"},
        {{"20.0.5", "20.1.1"}, "1.20", "20.0.5"},
        {listed, "1.21.10", "21.10.1"},
        {listed, "1.2x.1", std::nullopt},
        {listed, "24w14a", std::nullopt},
        {listed, "1.", std::nullopt},
        {listed, "1.22", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_neoforge_version(c.versions, c.mc), c.expected) << c.mc;
}

// The body is compared byte for byte with the stored file, and the second install returns the same
// id without fetching, so the route is hit once.
TEST_F(LoaderMeta, ProfileIsStoredUnchangedUnderItsOwnIdAndReused) {
    const std::string body = fixture("loaders/fabric-loader-0.14.0-1.18.2-profile-resaved.json");
    const std::string path = "/meta.fabricmc.net/v2/versions/loader/1.18.2/0.14.0/profile/json";
    srv.route(path, Reply::json(body));

    EXPECT_EQ(install(Loader::fabric, "1.18.2", "0.14.0"), "fabric-loader-0.14.0-1.18.2");
    EXPECT_EQ(test::read_text(version_json_path(data.path(), "fabric-loader-0.14.0-1.18.2")), body);
    EXPECT_EQ(install(Loader::fabric, "1.18.2", "0.14.0"), "fabric-loader-0.14.0-1.18.2");
    EXPECT_EQ(srv.count(path), 1u);

    // A profile naming another id lands there and is fetched again next time.
    const std::string quilt = "/meta.quiltmc.org/v3/versions/loader/1.21.1/0.30.1-beta.3/profile/json";
    srv.route(quilt, Reply::json(R"({"id": "quilt-custom", "inheritsFrom": "1.21.1"})"));
    EXPECT_EQ(install(Loader::quilt, "1.21.1", "0.30.1-beta.3"), "quilt-custom");
    EXPECT_TRUE(fs::is_regular_file(version_json_path(data.path(), "quilt-custom")));
    EXPECT_EQ(install(Loader::quilt, "1.21.1", "0.30.1-beta.3"), "quilt-custom");
    EXPECT_EQ(srv.count(quilt), 2u);
}

TEST_F(LoaderMeta, VersionStringsAreCheckedAndEncodedBeforeTheyReachAUrl) {
    // Characters outside the version charset never become a request.
    for (std::string_view bad : {"../1.18", "1.18/x", "1.18?x=1", "1.18#a", "1.18%2F..", "..", ""}) {
        EXPECT_EQ(error_of([&] { install(Loader::fabric, bad, "0.14.0"); }), "bad version string") << bad;
        EXPECT_EQ(error_of([&] { install(Loader::fabric, "1.18.2", bad); }), "bad version string") << bad;
    }
    // No refused string produced a request, whichever of the two arguments carried it.
    EXPECT_TRUE(srv.requests().empty());

    // The fallback answers any path, so the test can read back the exact target install built: a
    // space becomes %20 and '+' becomes %2B.
    srv.fallback([](const test::Received&) { return Reply::json(R"({"id": "odd"})"); });
    EXPECT_EQ(install(Loader::fabric, "3D Shareware v1.34", "0.14.0+build.1"), "odd");
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0].target,
              "/meta.fabricmc.net/v2/versions/loader/3D%20Shareware%20v1.34/0.14.0%2Bbuild.1/profile/json");
}

// A missing or non-string id, or a body that is not an object, gives one error. An id holding a
// separator or equal to ".." gives another.
TEST_F(LoaderMeta, ProfilesWithoutAUsableIdAreRefused) {
    const std::string path = "/meta.fabricmc.net/v2/versions/loader/1.18.2/0.14.0/profile/json";
    struct Case {
        std::string body, error;
    };
    const Case cases[] = {
        {R"({"inheritsFrom": "1.18.2"})", "profile without id"},
        {R"({"id": 5})", "profile without id"},
        {R"(["id"])", "profile without id"},
        {R"({"id": "../evil"})", "bad profile id"},
        {R"({"id": "a\\b"})", "bad profile id"},
        {R"({"id": ".."})", "bad profile id"},
    };
    for (const auto& c : cases) {
        srv.route(path, Reply::json(c.body));
        EXPECT_EQ(error_of([&] { install(Loader::fabric, "1.18.2", "0.14.0"); }), c.error) << c.body;
    }
    // An object repeating a key is refused by the JSON reader; only the word "duplicate" in its
    // message is pinned.
    srv.route(path, Reply::json(R"({"id": "x", "id": "y"})"));
    EXPECT_NE(error_of([&] { install(Loader::fabric, "1.18.2", "0.14.0"); }).find("duplicate"), std::string::npos);
    // None of the refused profiles created a versions folder or wrote a file outside the data
    // folder.
    EXPECT_FALSE(fs::exists(data / "versions"));
    EXPECT_FALSE(fs::exists(data / "evil"));
    // Only loaders served as profile JSON are accepted; Forge is refused with its own error.
    EXPECT_EQ(error_of([&] { install(Loader::forge, "1.18.2", "0.14.0"); }), "not a profile-json loader");
}

}  // namespace
}  // namespace qm::game
