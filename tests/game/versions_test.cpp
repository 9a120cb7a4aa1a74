/*
 * Tests how version files are combined along their inheritsFrom chain. merge_version_json merges a
 * parent and a child field by field. library_key decides which parent libraries a child replaces.
 * resolve_chain reads files from the data folder and hands each missing id to a callback.
 * resolve_version_json fills that gap by looking the id up in the version manifest, downloading
 * the file, checking its SHA-1 and storing it, so a repeat resolve makes no request. A chain stops
 * after five files, which also ends cycles.
 */
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/game/versions.hpp"
#include "core/store/paths.hpp"
#include "game/game_test_util.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

using testing::error_of;

// Library names in merged order.
std::vector<std::string> names(const std::vector<Library>& libs) {
    std::vector<std::string> out;
    for (const auto& l : libs) out.push_back(l.name);
    return out;
}

// std::get throws bad_variant_access on a non-string Arg, so this suits only argument lists made
// of plain strings.
std::vector<std::string> plain(const std::vector<Arg>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(std::get<std::string>(a));
    return out;
}

class VersionChain : public test::DataDirTest {
protected:
    // Writes <versions>/<id>/<id>.json under the test's data root, the layout resolve_chain reads.
    void put(const std::string& id, const std::string& text) {
        test::write_text(store::versions_dir(root()) / id / (id + ".json"), text);
    }
    // Resolves from disk only; every missing file is recorded, none fetched.
    VersionJson resolve(const std::string& id) {
        // The callback writes nothing, so a missing file stays missing after it is recorded.
        return resolve_chain(root(), id, [&](const std::string& missing, const fs::path&) { fetched.push_back(missing); });
    }
    // Ids passed to the fetch callback, in call order.
    std::vector<std::string> fetched;
};

TEST(VersionMerge, FieldTable) {
    auto parent = parse_version_file(R"({"id":"base","mainClass":"p.Main","type":"release",
        "minecraftArguments":"--p","assets":"pa","assetIndex":{"id":"pi","url":"u"},
        "downloads":{"client":{"url":"pc"}},"javaVersion":{"majorVersion":8,"component":"c"},
        "arguments":{"game":["pg"],"jvm":["pj"]},
        "libraries":[{"name":"net.example:lib:1.0"},
                     {"name":"org.lwjgl:lwjgl:3.2.1","rules":[{"action":"allow","os":{"name":"osx"}}]},
                     {"name":"org.lwjgl:lwjgl:3.2.2","rules":[{"action":"disallow","os":{"name":"osx"}}]},
                     {"name":"org.lwjgl:lwjgl:3.3.1:natives-linux"}]})");
    // The child's empty id, mainClass and type show which empty strings fall back to the parent.
    // Only id does not fall back.
    auto child = parse_version_file(R"({"id":"","inheritsFrom":"base","mainClass":"","type":"",
        "downloads":{},"javaVersion":{"majorVersion":17},"arguments":{"jvm":["cj"]},
        "libraries":[{"name":"x:y:1"},{"name":"net.example:lib:2.0"},{"name":"x:y:2@zip"}]})");
    auto m = merge_version_json(parent, child);
    EXPECT_EQ(m.id, "");  // always the child's
    // The merged result no longer names a parent.
    EXPECT_FALSE(m.inheritsFrom);
    EXPECT_EQ(m.mainClass, "p.Main");
    EXPECT_EQ(m.type, "release");
    EXPECT_EQ(*m.minecraftArguments, "--p");
    EXPECT_EQ(*m.assets, "pa");
    EXPECT_EQ(m.assetIndex->id, "pi");
    EXPECT_FALSE(m.downloads->client);  // a child's downloads replaces the parent's whole
    EXPECT_EQ(m.javaVersion->majorVersion, 17u);
    EXPECT_FALSE(m.javaVersion->component);  // never mixed
    // The child has no game list, so the parent's stays. The jvm lists are joined, parent first.
    EXPECT_EQ(plain(m.arguments->game), std::vector<std::string>{"pg"});
    EXPECT_EQ(plain(m.arguments->jvm), (std::vector<std::string>{"pj", "cj"}));
    // The child's library replaces the parent's of the same key; entries that
    // share a key within one file (per-platform variants) all stay.
    EXPECT_EQ(names(m.libraries),
              (std::vector<std::string>{"x:y:1", "net.example:lib:2.0", "x:y:2@zip", "org.lwjgl:lwjgl:3.2.1",
                                        "org.lwjgl:lwjgl:3.2.2", "org.lwjgl:lwjgl:3.3.1:natives-linux"}));

    // A child without arguments keeps the parent's jvm list, while its non-empty id and mainClass
    // win.
    auto replaced = merge_version_json(parent, parse_version_file(R"({"id":"c","mainClass":"c.Main"})"));
    EXPECT_EQ(replaced.mainClass, "c.Main");
    EXPECT_EQ(replaced.id, "c");
    EXPECT_EQ(plain(replaced.arguments->jvm), std::vector<std::string>{"pj"});
    // With no arguments on either side, the merged arguments stay absent rather than empty.
    EXPECT_FALSE(merge_version_json(VersionJson{}, VersionJson{}).arguments);
}

TEST(VersionMerge, LibraryKeyAndVersionIds) {
    // The key drops the version part and any @extension but keeps the classifiers. For example,
    // "a:b:1:x:y@zip" gives "a:b:x:y". Missing parts leave empty fields, as in "plain::".
    EXPECT_EQ(library_key("org.lwjgl:lwjgl:3.3.1"), "org.lwjgl:lwjgl:");
    EXPECT_EQ(library_key("org.lwjgl:lwjgl:3.3.1:natives-windows"), "org.lwjgl:lwjgl:natives-windows");
    EXPECT_EQ(library_key("a:b:1:x:y@zip"), "a:b:x:y");
    EXPECT_EQ(library_key("plain"), "plain::");
    EXPECT_EQ(library_key("g:a"), "g:a:");

    for (const char* ok : {"1.20.4", "a_b-c.d", "1.20"}) EXPECT_TRUE(is_valid_version_id(ok)) << ok;
    // Rejected ids include those containing "..", a leading dot, the empty id, a slash or a space.
    // The length limit is 64 characters inclusive.
    for (const char* bad : {"2.0..", ".hidden", "", "../x", "a/b", "a b"}) EXPECT_FALSE(is_valid_version_id(bad)) << bad;
    EXPECT_TRUE(is_valid_version_id(std::string(64, 'a')));
    EXPECT_FALSE(is_valid_version_id(std::string(65, 'a')));
}

// A file without inheritsFrom is returned as parsed and never calls the fetcher.
TEST_F(VersionChain, SingleFileIsAnsweredAsReadWithItsDuplicates) {
    test::write_text(store::versions_dir(root()) / "1.17.1" / "1.17.1.json",
                     testing::fixture("versions/1.17.1.json"));
    auto v = resolve("1.17.1");
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(v.libraries.size(), 60u);  // the lwjgl 3.2.1 and 3.2.2 pairs both stay
    EXPECT_EQ(v.id, "1.17.1");
}

// The Forge child supplies the id, mainClass and first library. The assetIndex and client download
// come from the 1.7.10 parent.
TEST_F(VersionChain, LoaderOverRealParent) {
    put("1.7.10", testing::fixture("versions/1.7.10.json"));
    put("1.7.10-Forge10.13.3.1400-1.7.10",
        testing::fixture("versions/1.7.10-Forge10.13.3.1400-1.7.10.json"));
    auto v = resolve("1.7.10-Forge10.13.3.1400-1.7.10");
    EXPECT_EQ(v.id, "1.7.10-Forge10.13.3.1400-1.7.10");
    EXPECT_EQ(v.mainClass, "net.minecraft.launchwrapper.Launch");
    EXPECT_EQ(v.assetIndex->id, "1.7.10");
    EXPECT_TRUE(v.downloads->client);
    EXPECT_EQ(v.libraries.front().name, "net.minecraftforge:forge:1.7.10-10.13.3.1400-1.7.10");
    // guava 17.0 of the loader replaces the base's guava 15.0.
    int guavas = 0;
    for (const auto& l : v.libraries) guavas += l.name.starts_with("com.google.guava:guava:");
    EXPECT_EQ(guavas, 1);
}

TEST_F(VersionChain, LongChainsAndCyclesStopAfterFiveFiles) {
    // v1 through v6 each inherit from the next. Only v1 to v5 are merged, child libraries first,
    // and the result has no parent even though the chain was cut.
    for (int i = 1; i <= 6; ++i)
        put("v" + std::to_string(i), R"({"id":"v)" + std::to_string(i) + R"(","inheritsFrom":"v)" +
                                         std::to_string(i + 1) + R"(","libraries":[{"name":"g:l)" +
                                         std::to_string(i) + R"(:1"}]})");
    auto v = resolve("v1");
    EXPECT_EQ(names(v.libraries), (std::vector<std::string>{"g:l1:1", "g:l2:1", "g:l3:1", "g:l4:1", "g:l5:1"}));
    EXPECT_FALSE(v.inheritsFrom);
    EXPECT_TRUE(fetched.empty());  // the sixth file is neither read nor fetched (v7 does not exist)

    // a and b inherit from each other. Resolving must end without error, keep a's id and
    // mainClass, and hold b's single library once.
    put("a", R"({"id":"a","inheritsFrom":"b","mainClass":"A"})");
    put("b", R"({"id":"b","inheritsFrom":"a","libraries":[{"name":"g:b:1"}]})");
    auto cyc = resolve("a");
    EXPECT_EQ(cyc.id, "a");
    EXPECT_EQ(cyc.mainClass, "A");
    EXPECT_EQ(cyc.libraries.size(), 1u);
}

TEST_F(VersionChain, Failures) {
    // The invalid parent id "../x" fails with "bad version id" and is never handed to the fetcher,
    // as the final check shows.
    put("bad", R"({"id":"bad","inheritsFrom":"../x"})");
    EXPECT_EQ(error_of([&] { resolve("bad"); }), "bad version id");
    put("broken", R"({"id":)");
    fs::path path = store::versions_dir(root()) / "broken" / "broken.json";
    EXPECT_EQ(error_of([&] { resolve("broken"); }),
              "parse " + path.string() + ": EOF while parsing a value at line 1 column 7");
    // A missing file that the fetcher does not produce fails with the I/O error.
    EXPECT_THROW(resolve("absent"), Error);
    EXPECT_EQ(fetched, std::vector<std::string>{"absent"});
}

class VersionChainOnline : public VersionChain {
protected:
    // The server serves the 1.7.10 fixture. The manifest lists that file's URL and the SHA-1 of
    // its exact bytes.
    VersionChainOnline() : client(server.client()), endpoints(server.endpoints()) {
        // The endpoint is a full URL, so the server base is stripped to get the route path.
        manifest_route = endpoints.version_manifest.substr(server.base().size());
        std::string parent = testing::fixture("versions/1.7.10.json");
        server.route("/v/1.7.10.json", test::Reply::ok(parent));
        server.route(manifest_route, test::Reply::json(R"({"latest":{"release":"1.7.10","snapshot":"1.7.10"},
            "versions":[{"id":"1.7.10","type":"release","url":")" + server.url("/v/1.7.10.json") +
                                                      R"(","sha1":")" +
                                                      crypto::hex_digest(crypto::Algo::sha1, parent) + R"("}]})"));
    }
    VersionJson resolve_online(const std::string& id) {
        return resolve_version_json(*client, endpoints, root(), id);
    }

    test::HttpsServer server;
    net::HttpClientHandle client;
    net::Endpoints endpoints;
    std::string manifest_route;
};

// Only the Forge child is on disk, so its parent must come from the network.
TEST_F(VersionChainOnline, MissingParentIsFetchedOnceThenReadFromDisk) {
    const std::string forge = "1.7.10-Forge10.13.3.1400-1.7.10";
    put(forge, testing::fixture("versions/" + forge + ".json"));
    auto v = resolve_online(forge);
    EXPECT_EQ(v.id, forge);
    EXPECT_EQ(v.assetIndex->id, "1.7.10");
    // The first resolve makes one manifest request and one file request, then saves the parent.
    EXPECT_EQ(server.count(manifest_route), 1u);
    EXPECT_EQ(server.count("/v/1.7.10.json"), 1u);
    EXPECT_TRUE(fs::exists(store::versions_dir(root()) / "1.7.10" / "1.7.10.json"));

    // The second resolve reads both files from disk.
    auto again = resolve_online(forge);
    EXPECT_EQ(again.libraries.size(), v.libraries.size());
    EXPECT_EQ(server.requests().size(), 2u);  // no request at all the second time
}

TEST_F(VersionChainOnline, UnknownVersionsAndBadDownloadsFail) {
    // An id absent from the manifest fails by name.
    EXPECT_EQ(error_of([&] { resolve_online("9.9"); }), "unknown version 9.9");
    // Serving different bytes changes their SHA-1, so the download fails verification.
    server.route("/v/1.7.10.json", test::Reply::ok("{\"id\":\"tampered\"}"));
    EXPECT_EQ(error_of([&] { resolve_online("1.7.10"); }),
              "download " + server.url("/v/1.7.10.json") + ": sha1 mismatch");
    // A file that fails verification is not kept.
    EXPECT_FALSE(fs::exists(store::versions_dir(root()) / "1.7.10" / "1.7.10.json"));
}

}  // namespace
}  // namespace qm::game
