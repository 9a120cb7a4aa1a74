/*
 * Tests the asset stage. install_assets fetches the version's asset index, checks the asset id and
 * hashes, and downloads each distinct object once to objects/<first two characters>/<hash>,
 * reporting progress along the way. For virtual or map_to_resources indexes, copy_legacy_assets
 * then copies the objects to their readable names. The Assets fixture puts objects on disk
 * directly, while AssetsOnline serves index and objects from a local HTTPS server and counts the
 * requests. Failures are tested to leave nothing under the final names.
 */
#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/game/assets.hpp"
#include "core/store/paths.hpp"
#include "game/game_test_util.hpp"
#include "support/event_recorder.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

// Hashes of two fixture objects, whose bytes object_bytes reads from the fixture tree by hash.
const std::string icon16 = "1b5fa6ad7c204f60654d43fa25560ff36a6420dc";
const std::string icon32 = "a81ca0f94145275865aca5b27df09b17836bc102";

std::string object_bytes(const std::string& hash) {
    return testing::fixture("assets/objects/" + hash);
}

// Hex SHA-1 of bytes, used for the index digest in a version and to check stored objects.
std::string sha1(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

using testing::error_of;

class Assets : public test::DataDirTest {
protected:
    // An object lives in a folder named by the first two characters of its hash.
    fs::path object(const std::string& hash) const {
        return store::assets_dir(root()) / "objects" / hash.substr(0, 2) / hash;
    }
    fs::path game_dir() const { return store::instance_game_dir(root(), "inst"); }
    // Puts both objects in the store as a finished download would, with no network.
    void put_objects() {
        for (const auto& h : {icon16, icon32}) test::write_text(object(h), object_bytes(h));
    }
};

// With map_to_resources the copies go under the game folder's resources, and no shared virtual
// folder is made. A backslash in a name acts as a separator, so icons\b.png lands at icons/b.png.
// An existing file and an existing folder at a target are both kept.
TEST_F(Assets, LegacyCopiesGoToOneFolderAndNeverReplace) {
    put_objects();
    AssetIndex both = parse_asset_index(R"({"virtual":true,"map_to_resources":true,"objects":{
        "icons/a.png":{"hash":")" + icon16 + R"(","size":694},
        "icons\\b.png":{"hash":")" + icon32 + R"(","size":1323},
        "kept.png":{"hash":")" + icon16 + R"(","size":694},
        "dir.png":{"hash":")" + icon16 + R"(","size":694}}})");
    test::write_text(game_dir() / "resources" / "kept.png", "mine");
    fs::create_directories(game_dir() / "resources" / "dir.png");
    copy_legacy_assets(root(), game_dir(), "legacy", both);
    EXPECT_EQ(test::read_text(game_dir() / "resources" / "icons" / "a.png"), object_bytes(icon16));
    EXPECT_EQ(test::read_text(game_dir() / "resources" / "icons" / "b.png"), object_bytes(icon32));
    EXPECT_EQ(test::read_text(game_dir() / "resources" / "kept.png"), "mine");
    EXPECT_TRUE(fs::is_directory(game_dir() / "resources" / "dir.png"));
    EXPECT_FALSE(fs::exists(store::assets_dir(root()) / "virtual"));

    // A link at a target is left alone and never written through.
    both.map_to_resources = false;
    fs::path outside = root() / "outside.png";
    // Without map_to_resources the copies go to virtual/<asset id>. kept.png there is a symlink to
    // a file that does not exist, and that file must stay absent.
    fs::create_directories(store::assets_dir(root()) / "virtual" / "legacy");
    fs::create_symlink(outside, store::assets_dir(root()) / "virtual" / "legacy" / "kept.png");
    copy_legacy_assets(root(), game_dir(), "legacy", both);
    EXPECT_EQ(test::read_text(store::assets_dir(root()) / "virtual" / "legacy" / "icons" / "a.png"),
              object_bytes(icon16));
    EXPECT_FALSE(fs::exists(outside));

    // A name that climbs out of the target with .. stops the copy with an error naming it.
    AssetIndex unsafe = parse_asset_index(R"({"virtual":true,"objects":{"../../x.png":{"hash":")" + icon16 +
                                          R"(","size":694}}})");
    EXPECT_EQ(error_of([&] { copy_legacy_assets(root(), game_dir(), "legacy", unsafe); }), "unsafe path: ../../x.png");
}

TEST_F(Assets, ACopyCutShortLeavesNothingUnderItsName) {
    put_objects();
    const AssetIndex index = parse_asset_index(R"({"virtual":true,"objects":{"icons/big.png":{"hash":")" + icon32 +
                                               R"(","size":1323}}})");
    const fs::path folder = store::assets_dir(root()) / "virtual" / "legacy" / "icons";
    // A file size limit below the object's size makes the copy fail half-way,
    // as a full disk would.
    rlimit old_limit{};
    // The current limit is saved so it can be restored after the forced failure.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // 1000 bytes is below the 1323 bytes of icon32, so writing this object fails part way.
    small.rlim_cur = 1000;
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it
    // makes the write fail with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = error_of([&] { copy_legacy_assets(root(), game_dir(), "legacy", index); });
    // Limit and handler are restored before the checks and before the retry below, which needs the
    // room.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(error, "no error");
    // is_empty also shows the folder exists: it was made before the write failed.
    EXPECT_TRUE(fs::is_empty(folder));  // neither a torn copy nor its temporary file

    // With room again the copy is made in full.
    copy_legacy_assets(root(), game_dir(), "legacy", index);
    EXPECT_EQ(test::read_text(folder / "big.png"), object_bytes(icon32));
}

class AssetsOnline : public Assets {
protected:
    // Client and endpoints both come from the local server, so every request goes there.
    AssetsOnline() : client(server.client()), endpoints(server.endpoints()) {}

    // Serves the index at /index.json and answers for `version`.
    VersionJson serve_index(const std::string& index_text, const std::string& id = "legacy") {
        // The version names the index by id, URL, SHA-1 and byte size, all derived from
        // index_text.
        server.route("/index.json", test::Reply::ok(index_text));
        return parse_version_file(R"({"assetIndex":{"id":")" + id + R"(","url":")" + server.url("/index.json") +
                                  R"(","sha1":")" + sha1(index_text) + R"(","size":)" +
                                  std::to_string(index_text.size()) + "}}");
    }
    // The server answers object downloads at this path: the hash's first two characters, then the
    // full hash.
    std::string object_route(const std::string& hash) const {
        return "/resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash;
    }
    void serve_objects() {
        for (const auto& h : {icon16, icon32}) server.route(object_route(h), test::Reply::ok(object_bytes(h)));
    }
    void install(const VersionJson& version, unsigned parallel = 4) {
        install_assets(AssetsInstall{*client, endpoints, events, root(), game_dir(), parallel}, version);
    }
    // Counts downloads of both objects, whatever names the index gave them.
    std::size_t object_requests() const {
        return server.count(object_route(icon16)) + server.count(object_route(icon32));
    }

    test::HttpsServer server;
    net::HttpClientHandle client;
    net::Endpoints endpoints;
    test::EventRecorder events;
};

// Three names over two hashes: icon_16x16 and same_as_16 share one object.
const std::string shared_hash_index = R"({"virtual":true,"objects":{
    "icons/icon_16x16.png":{"hash":")" + icon16 + R"(","size":694},
    "icons/same_as_16.png":{"hash":")" + icon16 + R"(","size":694},
    "icons/icon_32x32.png":{"hash":")" + icon32 + R"(","size":1323}}})";

// Shared hashes are downloaded once, yet a copy is still made for every name. A rerun with index
// and objects present makes no request but still reports 0 of 2 and then 2 of 2.
TEST_F(AssetsOnline, SharedHashIsFetchedOnceAndRerunMakesNoRequest) {
    serve_objects();
    auto version = serve_index(shared_hash_index);
    install(version);
    EXPECT_EQ(server.count(object_route(icon16)), 1u);
    EXPECT_EQ(server.count(object_route(icon32)), 1u);
    EXPECT_EQ(sha1(test::read_text(object(icon16))), icon16);
    EXPECT_EQ(sha1(test::read_text(object(icon32))), icon32);
    EXPECT_EQ(test::read_text(store::assets_dir(root()) / "virtual" / "legacy" / "icons" / "same_as_16.png"),
              object_bytes(icon16));
    auto first = events.progress();
    ASSERT_GE(first.size(), 2u);
    // The total counts distinct object files: two, not three names.
    EXPECT_EQ(first.front(), R"({"stage":"assets","done":0,"total":2})");
    EXPECT_EQ(first.back(), R"({"stage":"assets","done":2,"total":2})");

    test::EventRecorder again;
    install_assets(AssetsInstall{*client, endpoints, again, root(), game_dir(), 4}, version);
    EXPECT_EQ(object_requests(), 2u);
    EXPECT_EQ(server.count("/index.json"), 1u);
    EXPECT_EQ(again.progress(), (std::vector<std::string>{R"({"stage":"assets","done":0,"total":2})",
                                                          R"({"stage":"assets","done":2,"total":2})"}));
}

// An index present at its own size counts as fetched without being hashed;
// one that then does not read (zeros a crash left) is fetched again when its
// digest is known, and otherwise named in the error.
TEST_F(AssetsOnline, AnIndexThatDoesNotReadIsFetchedAgainOrNamed) {
    serve_objects();
    const auto version = serve_index(shared_hash_index);
    install(version);
    const fs::path index = store::assets_dir(root()) / "indexes" / "legacy.json";
    // Zeros of the right size pass the size check, so only parsing shows the damage. Because the
    // version carries the index's SHA-1, the index is fetched again while the objects are not.
    const std::string zeros(shared_hash_index.size(), '\0');
    test::write_text(index, zeros);
    install(version);
    EXPECT_EQ(server.count("/index.json"), 2u);
    EXPECT_EQ(test::read_text(index), shared_hash_index);
    EXPECT_EQ(object_requests(), 2u);

    // No digest to tell a damaged file from the one the version names.
    const auto without_digest = parse_version_file(R"({"assetIndex":{"id":"legacy","url":")" +
                                                   server.url("/index.json") + R"(","size":)" +
                                                   std::to_string(zeros.size()) + "}}");
    // Without a digest the damaged index is not fetched again, and the parse error names its path.
    test::write_text(index, zeros);
    EXPECT_EQ(error_of([&] { install(without_digest); }),
              "parse " + index.string() + ": expected value at line 1 column 1");
    EXPECT_EQ(server.count("/index.json"), 2u);

    // The very file the version names does not read: fetched once, then named.
    const auto broken = serve_index("{\"objects\":", "broken");
    const fs::path broken_index = store::assets_dir(root()) / "indexes" / "broken.json";
    EXPECT_EQ(error_of([&] { install(broken); }),
              "parse " + broken_index.string() + ": EOF while parsing a value at line 1 column 12");
    EXPECT_EQ(server.count("/index.json"), 3u);
}

// With one download at a time, the 404 on icon32 ends the stage. The error starts with "download"
// and the URL, there is no final 2 of 2 event, no file exists under icon32's name and no virtual
// copies are made.
TEST_F(AssetsOnline, FirstFailureEndsTheStageWithoutFinalEvent) {
    server.route(object_route(icon16), test::Reply::ok(object_bytes(icon16)));
    server.route(object_route(icon32), test::Reply::status_only(404));
    auto version = serve_index(shared_hash_index);
    std::string error = error_of([&] { install(version, 1); });
    EXPECT_TRUE(error.starts_with("download " + server.url(object_route(icon32)) + ": ")) << error;
    for (const auto& e : events.progress()) EXPECT_NE(e, R"({"stage":"assets","done":2,"total":2})");
    EXPECT_FALSE(fs::exists(object(icon32)));
    EXPECT_FALSE(fs::exists(store::assets_dir(root()) / "virtual"));  // no copies after a failed stage
}

// Three refusals come before any download: an asset id with path parts, a hash one character short
// and a hash with a non-hex letter. The second index also holds a valid hash, yet no object is
// requested, so all hashes are checked before fetching begins.
TEST_F(AssetsOnline, RefusedBeforeAnyObjectRequest) {
    serve_objects();
    EXPECT_EQ(error_of([&] { install(serve_index(R"({"objects":{}})", "../x")); }), "bad asset id");
    std::string short_hash = icon16.substr(1);
    EXPECT_EQ(error_of([&] {
                  install(serve_index(R"({"objects":{"a":{"hash":")" + icon32 + R"(","size":1323},"b":{"hash":")" +
                                      short_hash + R"(","size":1}}})"));
              }),
              "bad asset hash");
    std::string g_hash = "g" + icon16.substr(1);
    EXPECT_EQ(error_of([&] { install(serve_index(R"({"objects":{"a":{"hash":")" + g_hash + R"(","size":1}}})")); }),
              "bad asset hash");
    EXPECT_EQ(object_requests(), 0u);

    // A version with no asset index skips the stage and emits no event.
    install(VersionJson{});  // no asset index: nothing at all
    EXPECT_TRUE(events.progress().empty());

    // An empty index still reports a start and an end, both 0 of 0.
    install(serve_index(R"({"objects":{}})", "1.20"));
    EXPECT_EQ(events.progress(), (std::vector<std::string>{R"({"stage":"assets","done":0,"total":0})",
                                                           R"({"stage":"assets","done":0,"total":0})"}));
}

// An upper-case hash is used as given for the download path and the file name, not folded to lower
// case.
TEST_F(AssetsOnline, UpperCaseHashKeepsItsFileName) {
    std::string upper = icon16;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    server.route(object_route(upper), test::Reply::ok(object_bytes(icon16)));
    install(serve_index(R"({"objects":{"a":{"hash":")" + upper + R"(","size":694}}})"));
    EXPECT_EQ(test::read_text(object(upper)), object_bytes(icon16));
}

}  // namespace
}  // namespace qm::game
