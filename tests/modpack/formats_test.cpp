/*
 * Exercises the modpack format code: the Modrinth index reader, the CurseForge manifest reader,
 * loader detection for each format, the client-file filter and the manual-file list round trip.
 * Each test passes literal JSON or structs to a function from formats.hpp. It then checks either
 * the parsed fields or a fragment of the error text captured by error_of. Refusals match
 * substrings only, so the wording around each fragment may change without breaking them.
 */
#include "core/modpack/formats.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace qm::modpack {
namespace {

using store::Loader;
using test::error_of;

// The input is accepted even though it has an unknown summary, unknown fields, a top-level key
// repeated twice, a maximum fileSize, a null env and fileSize, and a file with no env key at all.
TEST(PackFormats, ModrinthIndexReadsFieldsDefaultsAndMaps) {
    auto index = read_mr_index(R"({
        "formatVersion": 1, "game": "minecraft", "versionId": "1.0", "name": "Pack",
        "summary": {"anything": [1, 2]},
        "files": [
          {"path": "mods/a.jar", "hashes": {"sha1": "aa", "sha1": "bb", "sha512": "cc"},
           "env": {"client": "required", "server": "unsupported"},
           "downloads": ["https://cdn.modrinth.com/a.jar"], "fileSize": 18446744073709551615},
          {"path": "mods\\b.jar", "hashes": {}, "env": null, "downloads": [], "fileSize": null},
          {"path": "c.txt", "hashes": {"sha1": "dd"}, "downloads": []}
        ],
        "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.0"},
        "unknown": 1, "unknown": 2
    } )");
    EXPECT_EQ(index.name, "Pack");
    ASSERT_EQ(index.files.size(), 3u);
    EXPECT_EQ(index.files[0].hashes, (StringMap{{"sha1", "bb"}, {"sha512", "cc"}}));  // the later value wins
    // 18446744073709551615 is the largest unsigned 64-bit value, so fileSize must hold the full
    // u64 range without rounding.
    EXPECT_EQ(index.files[0].fileSize, 18446744073709551615ull);
    EXPECT_EQ(index.files[0].env->at("server"), "unsupported");
    // The backslash survives reading, so the path is stored as written rather than normalised.
    EXPECT_EQ(index.files[1].path, "mods\\b.jar");
    EXPECT_FALSE(index.files[1].env);
    EXPECT_FALSE(index.files[1].fileSize);
    EXPECT_FALSE(index.files[2].env);
    EXPECT_EQ(index.dependencies.at("minecraft"), "1.20.1");

    // Only name and dependencies are required: files defaults to empty, and an empty name is
    // accepted.
    auto bare = read_mr_index(R"({"name": "", "dependencies": {}})");
    EXPECT_TRUE(bare.files.empty());

    // What the launcher writes, it reads back the same.
    auto again = MrFile::from_json(json::Document::parse(json::dump_compact(index.files[0].to_json())).root());
    EXPECT_EQ(again, index.files[0]);
    // Absent env and fileSize are left out of the output rather than written as null, and the keys
    // come out in the order shown.
    EXPECT_EQ(json::dump_compact(index.files[2].to_json()),
              R"({"downloads":[],"hashes":{"sha1":"dd"},"path":"c.txt"})");
}

TEST(PackFormats, ModrinthIndexRefusals) {
    // A valid file body; each file case below appends one bad or repeated field to it.
    const std::string file = R"("path": "a", "hashes": {"sha1": "x"}, "downloads": [])";
    struct Case {
        std::string text;
        std::string error;  // a part of the reader's message
    } cases[] = {
        {"\xEF\xBB\xBF{\"name\": \"P\", \"dependencies\": {}}", "byte-order mark"},
        {R"({"name": "P", "dependencies": {}} x)", "trailing characters"},
        {R"({"name": "P", "dependencies": {}, "files": null})", "invalid type: null"},
        {R"({"name": "P", "name": "Q", "dependencies": {}})", "duplicate field `name`"},
        {R"({"dependencies": {}})", "missing field `name`"},
        {R"({"name": "P"})", "missing field `dependencies`"},
        {R"({"name": "P", "dependencies": {"minecraft": 1}})", "invalid type: integer `1`"},
        {"{\"name\": \"\xC3\x28\", \"dependencies\": {}}", "invalid UTF-8"},
        {R"({"name": "P", "dependencies": {}, "files": [{)" + file + R"(, "fileSize": -1}]})", "invalid value"},
        {R"({"name": "P", "dependencies": {}, "files": [{)" + file + R"(, "fileSize": 1.5}]})", "invalid type"},
        {R"({"name": "P", "dependencies": {}, "files": [{)" + file + R"(, "path": "b"}]})", "duplicate field `path`"},
        {R"({"name": "P", "dependencies": {}, "files": [{"path": "a", "downloads": []}]})", "missing field `hashes`"},
        {R"({"name": "P", "dependencies": {}, "files": [{"path": "a", "hashes": {}}]})", "missing field `downloads`"},
        {R"({"name": "P", "dependencies": {}, "files": [{)" + file + R"(, "env": []}]})", "invalid type: sequence"},
    };
    for (const auto& c : cases) {
        auto error = error_of([&] { read_mr_index(c.text); });
        // On a mismatch, the failing input and the captured message are printed together.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  -> " << error;
        // Every refusal, whatever its cause, must report a position in the text.
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
}

// Only a client value of exactly "unsupported" excludes a file. The match is case-sensitive, so
// "Unsupported" still installs, and a missing env or a missing client key installs too.
TEST(PackFormats, FilesForTheClient) {
    struct Case {
        std::optional<StringMap> env;
        bool installed;
    } cases[] = {
        {std::nullopt, true},
        {StringMap{}, true},
        {StringMap{{"server", "unsupported"}}, true},
        {StringMap{{"client", "optional"}}, true},
        {StringMap{{"client", "Unsupported"}}, true},
        {StringMap{{"client", "unsupported"}, {"server", "required"}}, false},
    };
    for (const auto& c : cases) {
        MrFile f;
        f.env = c.env;
        EXPECT_EQ(f.for_client(), c.installed);
    }
}

// When fields are absent, overrides defaults to "overrides", required defaults to true and
// modLoaders defaults to empty. A projectID of 4294967295, the largest u32, is accepted.
TEST(PackFormats, CurseForgeManifest) {
    auto m = read_cf_manifest(R"({"minecraft": {"version": "1.20.1"}, "name": "CF",
                                  "files": [{"projectID": 4294967295, "fileID": 2},
                                            {"projectID": 3, "fileID": 4, "required": false}],
                                  "manifestType": "minecraftModpack"})");
    EXPECT_EQ(m.overrides, "overrides");
    EXPECT_TRUE(m.minecraft.modLoaders.empty());
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0], (CfFile{4294967295u, 2, true}));
    EXPECT_FALSE(m.files[1].required);
    // An explicit empty overrides string is kept rather than replaced by the default.
    EXPECT_EQ(read_cf_manifest(R"({"minecraft": {"version": "v", "modLoaders": [{"id": "forge-1"}]}, "name": "n",
                                   "overrides": ""})")
                  .overrides,
              "");

    // Each row pairs a manifest with a fragment of its error. 4294967296 is one past the u32
    // maximum, so the reader refuses it.
    const char* refused[][2] = {
        {R"({"minecraft": {"version": "v"}, "name": "n", "overrides": null})", "invalid type: null"},
        {R"({"minecraft": {"version": "v"}, "name": "n", "files": [{"projectID": 4294967296, "fileID": 1}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"minecraft": {"version": "v"}, "name": "n", "files": [{"projectID": "1", "fileID": 1}]})",
         "invalid type: string"},
        {R"({"minecraft": {"version": "v", "modLoaders": [{"id": "forge-1", "primary": 1}]}, "name": "n"})",
         "expected a boolean"},
        {R"({"name": "n"})", "missing field `minecraft`"},
    };
    for (const auto& [text, error] : refused)
        EXPECT_NE(error_of([&] { read_cf_manifest(text); }).find(error), std::string::npos) << text;
}

// The cases fix these priorities: neoforge over forge, quilt over forge, and fabric over quilt. A
// minecraft entry alone or an unknown key gives vanilla with no version, and an empty version
// string is kept as "".
TEST(PackFormats, LoaderFromModrinthDependencies) {
    struct Case {
        StringMap deps;
        PackLoader expected;
    } cases[] = {
        {{}, {Loader::vanilla, std::nullopt}},
        {{{"minecraft", "1.20.1"}}, {Loader::vanilla, std::nullopt}},
        {{{"minecraft", "1"}, {"forge", "47.1"}, {"neoforge", "20.4"}}, {Loader::neoforge, "20.4"}},
        {{{"forge", "47.1"}, {"quilt-loader", "0.2"}}, {Loader::quilt, "0.2"}},
        {{{"fabric-loader", ""}, {"quilt-loader", "0.2"}}, {Loader::fabric, ""}},
        {{{"liteloader", "1"}}, {Loader::vanilla, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_loader_from_dependencies(c.deps), c.expected);
}

// Each id splits at its first hyphen, so "neoforge-21.1.77-beta" gives version "21.1.77-beta".
// Loader names match case-sensitively. A primary entry decides even when it is unknown, and
// otherwise the first entry decides. An id with no hyphen, or with an unknown name, gives vanilla.
TEST(PackFormats, LoaderFromCurseForgeLoaders) {
    struct Case {
        std::vector<CfLoader> loaders;
        PackLoader expected;
    } cases[] = {
        {{}, {Loader::vanilla, std::nullopt}},
        {{{"forge-47.2.0", false}}, {Loader::forge, "47.2.0"}},
        {{{"forge-47.2.0", false}, {"fabric-0.15.3", true}}, {Loader::fabric, "0.15.3"}},
        {{{"neoforge-21.1.77-beta", false}}, {Loader::neoforge, "21.1.77-beta"}},
        {{{"forge-", false}}, {Loader::forge, ""}},
        {{{"forge", false}}, {Loader::vanilla, std::nullopt}},
        {{{"Fabric-0.16.0", false}}, {Loader::vanilla, std::nullopt}},
        {{{"vanilla-1", false}}, {Loader::vanilla, std::nullopt}},
        {{{"liteloader-1", true}, {"forge-1", false}}, {Loader::vanilla, std::nullopt}},
        {{{"quilt-0.1", false}, {"forge-1", false}}, {Loader::quilt, "0.1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_loader_from_cf_loaders(c.loaders), c.expected) << c.loaders[0].id;
}

// The output is compact, and its keys follow the order name, project_id, folder rather than
// alphabetical order. The space in "a b.jar" passes through unchanged.
TEST(PackFormats, ManualFilesAreCompactAndStrict) {
    std::vector<ManualFile> files{{"a b.jar", 4294967295u, "mods"}, {"s.zip", 7, "shaderpacks"}};
    const std::string text = manual_files_to_json(files);
    EXPECT_EQ(text, R"([{"name":"a b.jar","project_id":4294967295,"folder":"mods"},)"
                    R"({"name":"s.zip","project_id":7,"folder":"shaderpacks"}])");
    EXPECT_EQ(parse_manual_files(text), files);
    // A negative project_id only has to make parsing throw; the message itself is not inspected.
    EXPECT_NE(error_of([] { parse_manual_files(R"([{"name":"a","project_id":-1,"folder":"mods"}])"); }), "no error");
    // When project_id is missing, the error must name that field.
    EXPECT_NE(error_of([] { parse_manual_files(R"([{"name":"a","folder":"mods"}])"); }).find("project_id"),
              std::string::npos);
}

}  // namespace
}  // namespace qm::modpack
