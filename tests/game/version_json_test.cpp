/*
 * Tests the strict readers for version files, the version manifest and asset indexes. Failing
 * inputs are compared with the reader's full error text, including line and column, through
 * version_error or error_of. Cases cover defaults for an empty object and null accepted only where
 * a field is optional. They also cover argument entries that are either strings or rule-guarded
 * values, and range checks on the Java major version. Duplicate keys, trailing text, a byte-order
 * mark, truncation and a nesting limit are checked as well, along with real version files of
 * several eras.
 */
#include <gtest/gtest.h>

#include "core/game/version_json.hpp"
#include "game/game_test_util.hpp"

namespace qm::game {
namespace {

using testing::error_of;
using testing::fixture;

// Returns the message parse_version_file throws, or "no error" when the text parses.
std::string version_error(std::string_view text) {
    return error_of([&] { parse_version_file(text); });
}

TEST(VersionFile, EmptyObjectReadsWithDefaultsAndNullMeansAbsent) {
    // Whitespace around the object is accepted; string fields default to empty and every optional
    // member stays unset.
    auto v = parse_version_file(" {} ");
    EXPECT_EQ(v.id, "");
    EXPECT_EQ(v.mainClass, "");
    EXPECT_EQ(v.type, "");
    EXPECT_TRUE(v.libraries.empty());
    EXPECT_FALSE(v.inheritsFrom || v.arguments || v.assetIndex || v.assets || v.downloads || v.javaVersion ||
                 v.minecraftArguments);

    // 4294967295 is the largest u32 and still reads; one more fails in the strict cases below.
    auto w = parse_version_file(R"({"inheritsFrom":null,"ID":"x","Id":"y","javaVersion":{"majorVersion":4294967295}})");
    EXPECT_FALSE(w.inheritsFrom);
    EXPECT_EQ(w.id, "");  // keys differing in case are skipped
    EXPECT_EQ(w.javaVersion->majorVersion, 4294967295u);
}

TEST(VersionFile, ReadsArgumentShapesRulesAndLibraries) {
    // A game or jvm argument is either a plain string or an object with rules and a value. A value
    // of one string is read as a one-element vector, as for --w. Unknown keys such as extra are
    // ignored, and a library with no name reads as an empty name.
    auto v = parse_version_file(R"({
      "arguments": {"game": ["--a", {"rules": [], "value": []},
                             {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                              "value": "--w", "extra": {"x": [1]}}],
                    "jvm": [{"rules": [{"action": "allow", "os": {"name": "linux", "version": "^5", "arch": "x86"}}],
                             "value": ["-a", "-b"]}]},
      "libraries": [{"url": "https://maven.example/", "extract": {"exclude": ["META-INF/"]}},
                    {"name": "a:b:1", "natives": {"linux": "natives-linux"},
                     "downloads": {"artifact": {"path": "p.jar"}, "classifiers": {"natives-linux": {"size": 3}}}}]
    })");
    ASSERT_EQ(v.arguments->game.size(), 3u);
    EXPECT_EQ(std::get<std::string>(v.arguments->game[0]), "--a");
    const auto& empty = std::get<Ruled>(v.arguments->game[1]);
    EXPECT_TRUE(empty.rules.empty() && empty.value.empty());
    EXPECT_EQ(std::get<Ruled>(v.arguments->game[2]).value, std::vector<std::string>{"--w"});
    EXPECT_TRUE(std::get<Ruled>(v.arguments->game[2]).rules[0].features->at("has_custom_resolution"));
    const auto& jvm = std::get<Ruled>(v.arguments->jvm[0]);
    EXPECT_EQ(jvm.value, (std::vector<std::string>{"-a", "-b"}));
    EXPECT_EQ(*jvm.rules[0].os->name, "linux");
    EXPECT_EQ(*jvm.rules[0].os->arch, "x86");

    EXPECT_EQ(v.libraries[0].name, "");
    EXPECT_EQ(*v.libraries[0].url, "https://maven.example/");
    const auto& lib = v.libraries[1];
    EXPECT_EQ(lib.downloads->artifact->url, "");  // an artifact without url has an empty address
    EXPECT_EQ(*lib.downloads->classifiers->at("natives-linux").size, 3u);
    EXPECT_EQ(lib.natives->at("linux"), "natives-linux");
}

TEST(VersionFile, StrictReaderFailures) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Null is refused wherever a list or a required string is expected. Floats, negatives and
    // numbers above u32 are refused for the Java major version. An argument object needs both
    // rules and a value of strings. A rule with an empty os but no action surfaces inside
    // arguments only as the untagged-enum error. In a library, the same rule names the missing
    // action.
    const Case cases[] = {
        {R"({"libraries":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"libraries":[{"rules":null}]})", "invalid type: null, expected a sequence at line 1 column 24"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 7"},
        {R"({"mainClass":null})", "invalid type: null, expected a string at line 1 column 14"},
        {R"({"type":null})", "invalid type: null, expected a string at line 1 column 9"},
        {R"({"javaVersion":{"majorVersion":17.0}})",
         "invalid type: floating point `17.0`, expected u32 at line 1 column 32"},
        {R"({"javaVersion":{"majorVersion":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 32"},
        {R"({"javaVersion":{"majorVersion":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
        {R"({"javaVersion":{}})", "missing field `majorVersion` at line 1 column 16"},
        {R"({"arguments":{"game":[1]}})", "data did not match any variant of untagged enum Arg at line 1 column 23"},
        {R"({"arguments":{"game":[true]}})", "data did not match any variant of untagged enum Arg at line 1 column 23"},
        {R"({"arguments":{"game":[null]}})", "data did not match any variant of untagged enum Arg at line 1 column 23"},
        {R"({"arguments":{"jvm":[["-x"]]}})", "data did not match any variant of untagged enum Arg at line 1 column 22"},
        {R"({"arguments":{"game":[{"value":"x"}]}})",
         "data did not match any variant of untagged enum Arg at line 1 column 23"},
        {R"({"arguments":{"game":[{"rules":[],"value":["a",2]}]}})",
         "data did not match any variant of untagged enum Arg at line 1 column 23"},
        {R"({"arguments":{"game":[{"rules":[{"os":{}}],"value":"a"}]}})",
         "data did not match any variant of untagged enum Arg at line 1 column 23"},
        {R"({"libraries":[{"rules":[{"os":{}}]}]})", "missing field `action` at line 1 column 25"},
        {"{\"id\":\"a\",\n\"id\":\"b\"}", "duplicate field `id` at line 2 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "byte-order mark is not allowed at line 1 column 1"},
        {R"({"libraries":[{"name":"a"})", "EOF while parsing a list at line 1 column 27"},
        {R"({"assetIndex":{"id":"x"}})", "missing field `url` at line 1 column 15"},
    };
    for (const auto& c : cases) EXPECT_EQ(version_error(c.text), c.error) << c.text;
}

TEST(VersionFile, NestingCapHolds) {
    // Three hundred nested arrays inside one object pass the reader's recursion limit; only that
    // phrase is pinned, not the position.
    std::string deep = R"({"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
    EXPECT_NE(version_error(deep).find("recursion limit exceeded"), std::string::npos);
}

// The fixtures span a modern file with arguments and a Java component, an old file with one
// minecraftArguments string and no arguments, and a Forge file inheriting from 1.7.10.
TEST(VersionFile, RealFilesRead) {
    auto modern = parse_version_file(fixture("versions/1.17.1.json"));
    EXPECT_EQ(modern.id, "1.17.1");
    EXPECT_EQ(modern.javaVersion->majorVersion, 16u);
    EXPECT_EQ(*modern.javaVersion->component, "java-runtime-alpha");
    EXPECT_EQ(modern.assetIndex->id, "1.17");
    EXPECT_TRUE(modern.downloads->client);
    EXPECT_FALSE(modern.arguments->jvm.empty());

    auto old = parse_version_file(fixture("versions/1.7.10.json"));
    EXPECT_TRUE(old.minecraftArguments && old.minecraftArguments->starts_with("--username ${auth_player_name}"));
    EXPECT_FALSE(old.arguments);
    EXPECT_EQ(old.mainClass, "net.minecraft.client.main.Main");

    auto forge = parse_version_file(fixture("versions/1.7.10-Forge10.13.3.1400-1.7.10.json"));
    EXPECT_EQ(*forge.inheritsFrom, "1.7.10");
}

TEST(Manifest, ReadsAndFailsWhole) {
    // Unknown keys such as extra are ignored, and latest is read with both names.
    auto m = parse_version_manifest(R"({"latest":{"release":"1.20","snapshot":"24w01a"},
        "versions":[{"id":"1.20","type":"release","url":"https://h/1.20.json","sha1":"ab","extra":1}]})");
    EXPECT_EQ(m.latest.snapshot, "24w01a");
    EXPECT_EQ(m.versions[0].sha1, "ab");
    // A missing sha1 in any one entry fails the whole manifest instead of dropping that entry.
    EXPECT_EQ(error_of([] {
                  parse_version_manifest(R"({"latest":{"release":"a","snapshot":"b"},
"versions":[{"id":"a","type":"release","url":"u","sha1":"s"},{"id":"b","type":"release","url":"u"}]})");
              }),
              "missing field `sha1` at line 2 column 62");
}

// virtual_ holds the JSON key "virtual"; both flags default to false, while objects is required
// and must be a map.
TEST(AssetIndexFile, ReadsFlagsAndRequiresObjects) {
    auto empty = parse_asset_index(R"({"objects":{}})");
    EXPECT_TRUE(empty.objects.empty());
    EXPECT_FALSE(empty.virtual_ || empty.map_to_resources);
    auto index = parse_asset_index(fixture("assets/index-1.16-trimmed.json"));
    EXPECT_EQ(index.objects.at("icons/icon_32x32.png").size, 1323u);
    EXPECT_TRUE(parse_asset_index(R"({"objects":{},"virtual":true})").virtual_);
    EXPECT_EQ(error_of([] { parse_asset_index(R"({"virtual":true})"); }), "missing field `objects` at line 1 column 1");
    // Objects are read one by one as the file is read; faults still name their place.
    EXPECT_EQ(error_of([] { parse_asset_index("{\"objects\":{\"a\":{\"hash\":\"x\",\"size\":1},\n\"b\":{\"hash\":\"y\"}}}"); }),
              "missing field `size` at line 2 column 5");
    EXPECT_EQ(error_of([] { parse_asset_index(R"({"objects":[]})"); }),
              "invalid type: sequence, expected a map at line 1 column 12");
}

}  // namespace
}  // namespace qm::game
