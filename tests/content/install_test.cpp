/*
 * Tests installing catalogue content into an instance: Modrinth and CurseForge mods with their
 * required dependencies, resource packs, shaders and data packs, plus mod and content search. The
 * fixture builds a Fabric instance and a Catalogs object whose CurseForge factory throws while
 * curseforge_on is false. The stub catalogue `cat` registers projects, versions and hosted files
 * on the test server `srv`. Its request log is counted to prove what was or was not fetched.
 * Results are checked through InstallResult's compact JSON, the mods index and the files in the
 * game folder.
 */
#include "core/content/install.hpp"

#include <gtest/gtest.h>

#include "catalog_stub.hpp"
#include "content_test_util.hpp"
#include "core/content/index.hpp"
#include "core/store/instance.hpp"
#include "support/error_text.hpp"

namespace qm::content {
namespace {

using test::cf_file;
using test::error_of;
using test::mr_version;
using test::read_text;

class InstallTest : public test::CatalogContentTest {
protected:
    // The factory reads this flag on each use. That is why switching it off partway through a test
    // makes later CurseForge calls fail.
    bool curseforge_on = true;
    // The error appears only after the flag is flipped late in a test, so Catalogs calls the
    // factory when CurseForge is used, not when it is built.
    Catalogs catalogs{*http, ep, [this] {
                          if (!curseforge_on) throw Error("CurseForge is switched off (Options)");
                          return catalog::curseforge_client("", ep);
                      }};

    // Error messages below show this instance as Minecraft 1.21.1 with Fabric. Some tests switch
    // the loader or version with instance_with.
    InstallTest() { instance_with(store::Loader::fabric); }
    // A Modrinth project with one release whose jar is <id>.jar.
    void mr_project(const std::string& project, const std::vector<std::string>& required = {}) {
        cat.project(project, "Title " + project, "https://cdn.modrinth.com/" + project + ".png");
        cat.versions(project, {mr_version(project, "1.0", {cat.hosted(project + ".jar", "jar of " + project)}, required)});
    }
    // Counts the project's version-list requests, so a test can show which projects were looked
    // up.
    std::size_t version_requests(const std::string& project) const { return cat.count("/project/" + project + "/version"); }
    // Comparing the whole compact JSON also checks the order of the installed titles.
    static std::string answer(const InstallResult& r) { return json::dump_compact(r.to_json()); }
};

TEST_F(InstallTest, ModrinthWalkFollowsRequiredDependenciesThreeLevelsDeep) {
    // A needs B and F; F needs C (also reached through B: a diamond) and A (a
    // cycle); C needs D, D needs E (depth 4: never installed). G is optional.
    mr_project("A", {"B", "F"});
    mr_project("B", {"C"});
    mr_project("C", {"D"});
    mr_project("D", {"E"});
    mr_project("E");
    mr_project("G");
    // F lists C and A as required, an optional G, and a required entry with a null project id. The
    // walk must skip the last two.
    auto f = mr_version("F", "1.0", {cat.hosted("F.jar", "jar of F")}, {"C", "A"});
    f["dependencies"].push_back({{"project_id", "G"}, {"dependency_type", "optional"}});
    f["dependencies"].push_back({{"project_id", nullptr}, {"dependency_type", "required"}});
    // The beta comes first in F's list, but the release "1.0" must be chosen; F-beta.jar is
    // checked later as never fetched.
    cat.versions("F", {mr_version("F", "0.9-beta", {cat.hosted("F-beta.jar", "beta")}, {}, "beta"), f});
    cat.project("F", "Title F");

    // The order F, C, D, B matches a walk that takes the last-listed requirement first. A's
    // requirements are B and F, so F comes first, then F's C and C's D, then B. B's C is already
    // seen, A is the root, and E would be a fourth level.
    auto deps = mod_dependencies(root(), catalogs, id, "A", "modrinth");
    EXPECT_EQ(json::dump_compact(json::array_of(deps)),
              R"([{"id":"F","title":"Title F","icon":null,"installed":false},)"
              R"({"id":"C","title":"Title C","icon":"https://cdn.modrinth.com/C.png","installed":false},)"
              R"({"id":"D","title":"Title D","icon":"https://cdn.modrinth.com/D.png","installed":false},)"
              R"({"id":"B","title":"Title B","icon":"https://cdn.modrinth.com/B.png","installed":false}])");

    // A comes first and is marked manual as the picked project. The dependencies follow in walk
    // order with manual false, and F's icon is null because its project has none.
    auto result = install_mod(root(), catalogs, id, "A", "modrinth", true);
    EXPECT_EQ(answer(result),
              R"({"installed":["Title A","Title F","Title C","Title D","Title B"],"manual":[]})");
    auto index = read_mods_index(root(), id);
    EXPECT_EQ(index.size(), 5u);
    EXPECT_EQ(index.at("A.jar"), (Entry{"A", "Title A", "https://cdn.modrinth.com/A.png", true}));
    EXPECT_EQ(index.at("F.jar"), (Entry{"F", "Title F", std::nullopt, false}));
    EXPECT_EQ(read_text(game() / "mods" / "C.jar"), "jar of C");
    // The dependency list and the install each fetch C's versions once. E is too deep and G is
    // optional, so neither is ever asked for.
    EXPECT_EQ(version_requests("C"), 2u);  // once for the list, once for the install
    EXPECT_EQ(version_requests("E"), 0u);
    EXPECT_EQ(version_requests("G"), 0u);
    EXPECT_EQ(srv.count("/files/F-beta.jar"), 0u);

    // Installed now; a second install asks for nothing.
    EXPECT_TRUE(mod_dependencies(root(), catalogs, id, "A", "modrinth")[0].installed);
    const std::size_t before = srv.requests().size();
    EXPECT_EQ(answer(install_mod(root(), catalogs, id, "A", "modrinth", true)), R"({"installed":[],"manual":[]})");
    EXPECT_EQ(srv.requests().size(), before);
}

// A requires thirty projects, and the install throws "too many dependencies". Even so, the index
// holds own.jar, A and 29 dependencies, so everything installed before the error stays recorded,
// each with its file present.
TEST_F(InstallTest, AWalkThatFailsPartWayStillRecordsWhatItInstalled) {
    std::vector<std::string> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back("D" + std::to_string(i));
        mr_project(many.back());
    }
    mr_project("A", many);
    put("mods/own.jar");
    write_mods_index(root(), id, {{"own.jar", {"X", "Own", std::nullopt, true}}});
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "A", "modrinth", true); }), "too many dependencies");
    auto index = read_mods_index(root(), id);
    EXPECT_EQ(index.size(), 31u);  // own.jar, A and 29 dependencies
    for (const auto& [key, entry] : index) EXPECT_TRUE(fs::exists(game() / "mods" / key)) << key;

    // A dependency whose file is refused ends the walk the same way.
    mr_project("P", {"Q", "R"});
    mr_project("R");
    // Q's file links to a foreign host and is refused. P and R, installed before the refusal, stay
    // in the index.
    cat.versions("Q", {mr_version("Q", "1", {{"q.jar", "https://elsewhere.example/q.jar", 1, std::nullopt}})});
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "P", "modrinth", true); }), "unexpected mod file");
    index = read_mods_index(root(), id);
    EXPECT_TRUE(index.contains("P.jar") && index.contains("R.jar"));
    EXPECT_FALSE(index.contains("q.jar"));
}

TEST_F(InstallTest, ModrinthFilesAndVersionsAreChecked) {
    mr_project("dep-free");
    EXPECT_EQ(answer(install_mod(root(), catalogs, id, "dep-free", "modrinth", false)),
              R"({"installed":["Title dep-free"],"manual":[]})");
    // "Nothing" has no versions registered, so it is skipped without an error.
    mr_project("Top", {"Nothing"});  // a dependency without a version is skipped
    EXPECT_EQ(answer(install_mod(root(), catalogs, id, "Top", "modrinth", true)),
              R"({"installed":["Title Top"],"manual":[]})");

    struct Case {
        std::vector<test::MrFile> files;
        const char* error;
    };
    // The refused files are: none, a disabled suffix, a non-jar, a path in the name, one byte over
    // max_mod_file_bytes, and a plain http link.
    const std::vector<Case> cases{
        {{}, "version has no file"},
        {{{"x.jar.disabled", srv.url("/files/x"), 1, std::nullopt}}, "unexpected mod file"},
        {{{"x.zip", srv.url("/files/x"), 1, std::nullopt}}, "unexpected mod file"},
        {{{"../x.jar", srv.url("/files/x"), 1, std::nullopt}}, "unexpected mod file"},
        {{{"x.jar", srv.url("/files/x"), max_mod_file_bytes + 1, std::nullopt}}, "unexpected mod file"},
        {{{"x.jar", "http://127.0.0.1/x.jar", 1, std::nullopt}}, "unexpected mod file"},
    };
    for (const auto& c : cases) {
        cat.versions("bad", {mr_version("bad", "1", c.files)});
        EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "bad", "modrinth", false); }), c.error);
    }
    // An unknown project reports that no version matches the instance's game version and loader.
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "none", "modrinth", false); }),
              "no version for Minecraft 1.21.1 with Fabric");
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "a/b", "modrinth", false); }), "invalid id");
    // Source names are case-sensitive.
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "A", "Modrinth", false); }), "unknown source");
    // A project without a version gives an empty dependency list, not an error.
    EXPECT_TRUE(mod_dependencies(root(), catalogs, id, "none", "modrinth").empty());

    // A project lookup that fails leaves the file name as the title.
    cat.versions("untitled", {mr_version("untitled", "1", {cat.hosted("u.jar", "u")})});
    EXPECT_EQ(install_mod(root(), catalogs, id, "untitled", "modrinth", false).installed,
              std::vector<std::string>{"u.jar"});
}

TEST_F(InstallTest, CatalogueLinksWithSpacesOrACapitalSchemeAreFetched) {
    // Links as the catalogues write them: a file name with spaces and
    // brackets, surrounding spaces, the scheme in capitals. The server only
    // knows the escaped path, as a real one does.
    auto spaced = [&](const std::string& name, const std::string& bytes) {
        return srv.route_spaced("/files/" + name, test::Reply::ok(bytes));
    };
    auto capital = [](const std::string& url) { return "HTTPS" + url.substr(5); };

    cat.cf_mod(100, "Spaced");
    // The link is padded with spaces, and the saved file keeps the catalogue's name with its
    // spaces and brackets.
    cat.cf_files(100, {cf_file(5, 100, "My Mod [1.2].jar", " " + spaced("My Mod [1.2].jar", "cf") + " ", "cf")});
    EXPECT_EQ(answer(install_mod(root(), catalogs, id, "100", "curseforge", false)),
              R"({"installed":["Spaced"],"manual":[]})");
    EXPECT_EQ(read_text(game() / "mods" / "My Mod [1.2].jar"), "cf");

    cat.project("up", "Up");
    // The link path is "Up Mod.jar", but the file is saved under the version's file name "up.jar".
    cat.versions("up", {mr_version("up", "1", {{"up.jar", capital(spaced("Up Mod.jar", "up")), 2, std::nullopt}})});
    EXPECT_EQ(answer(install_mod(root(), catalogs, id, "up", "modrinth", false)),
              R"({"installed":["Up"],"manual":[]})");
    EXPECT_EQ(read_text(game() / "mods" / "up.jar"), "up");

    cat.project("rp", "Resources");
    cat.versions("rp",
                 {mr_version("rp", "1", {{"rp.zip", capital(spaced("Old Pack (1).zip", "rp")), 2, std::nullopt}})});
    EXPECT_EQ(answer(install_content(root(), catalogs, id, "resourcepack", "rp", std::nullopt)),
              R"({"installed":["Resources"],"manual":[]})");
    EXPECT_EQ(read_text(game() / "resourcepacks" / "rp.zip"), "rp");
}

TEST_F(InstallTest, CurseForgeFilesWithoutAddressGoToTheManualList) {
    cat.cf_mod(100, "Main");
    cat.cf_mod(200, "Hand");
    cat.cf_mod(300, "Lib");
    // main-7 is installed: main-9 has the higher id but is a beta, which fits the pick rule tested
    // below.
    cat.cf_files(100, {cf_file(5, 100, "main-5.jar", srv.url("/files/m5"), "m5", {200, 300}),
                       cf_file(9, 100, "main-9.jar", srv.url("/files/m9"), "m9", {}, 2),  // newest, but a beta
                       cf_file(7, 100, "main-7.jar", cat.host_file("main-7.jar", "m7"), "m7", {200, 300})});
    // Hand's file has no download link, so it goes to the manual list. Lib's requirement 400 has
    // no files registered and is never listed.
    cat.cf_files(200, {cf_file(1, 200, "hand.jar", std::nullopt, "h", {500})});
    cat.cf_files(300, {cf_file(1, 300, "lib.jar", cat.host_file("lib.jar", "lib"), "lib", {400})});

    auto deps = mod_dependencies(root(), catalogs, id, "100", "curseforge");
    EXPECT_EQ(json::dump_compact(json::array_of(deps)),
              R"([{"id":"300","title":"Lib","icon":"https://media.forgecdn.net/300.png","installed":false},)"
              R"({"id":"200","title":"Hand","icon":"https://media.forgecdn.net/200.png","installed":false}])");

    // Counts the requests for 500's files now, so the test can later show that the install did not
    // follow below the manual file.
    const std::size_t asked_500 = srv.count(std::string(test::cf_base) + "/mods/500/files");
    // A leading "+" is accepted in an id, while "+" alone fails below. CurseForge entries are
    // stored as "cf:<id>".
    EXPECT_EQ(answer(install_mod(root(), catalogs, id, "+100", "curseforge", true)),
              R"({"installed":["Main","Lib"],"manual":["Hand"]})");
    auto index = read_mods_index(root(), id);
    EXPECT_EQ(index.at("main-7.jar"), (Entry{"cf:100", "Main", "https://media.forgecdn.net/100.png", true}));
    EXPECT_EQ(index.at("lib.jar").project_id, "cf:300");
    EXPECT_EQ(index.size(), 2u);
    // Below a file fetched by hand nothing is followed (the list above did look).
    EXPECT_EQ(srv.count(std::string(test::cf_base) + "/mods/500/files"), asked_500);

    // CurseForge ids are parsed as 32-bit unsigned numbers; 4294967296 is one past the largest
    // such value.
    for (const auto& [project, error] : std::vector<std::pair<std::string, std::string>>{
             {"42x", "invalid digit found in string"},
             {"4294967296", "number too large to fit in target type"},
             {"", "cannot parse integer from empty string"},
             {"+", "invalid digit found in string"}})
        EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, project, "curseforge", true); }), error) << project;
    // Once switched off, both install and search fail with the factory's own message.
    curseforge_on = false;
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "100", "curseforge", true); }),
              "CurseForge is switched off (Options)");
    EXPECT_EQ(error_of([&] { search_mods(root(), catalogs, id, "", 0, "curseforge"); }),
              "CurseForge is switched off (Options)");
}

TEST_F(InstallTest, PickingCurseForgeFiles) {
    using catalog::curseforge::FileInfo;
    auto file = [](std::uint32_t id, std::uint32_t type, std::string name = "") {
        FileInfo f;
        f.id = id;
        f.releaseType = type;
        f.fileName = std::move(name);
        return f;
    };
    // With no files the result is nullptr. Without any type-1 file, the highest id wins whatever
    // its type, so 8 is picked.
    EXPECT_EQ(pick_curseforge_file({}), nullptr);
    EXPECT_EQ(pick_curseforge_file({file(3, 2), file(8, 3), file(5, 2)})->id, 8u);
    // When a type-1 file exists, it beats a higher-id beta. Of two equal picks, the later one
    // wins, so "second" is chosen.
    std::vector<FileInfo> ties{file(4, 1, "first"), file(9, 2), file(4, 1, "second")};
    EXPECT_EQ(pick_curseforge_file(ties)->fileName, "second");
    FileInfo hashed;
    // Returns the first value tagged 1: "md5" is tagged 2 and skipped, and "def" comes after
    // "abc".
    hashed.hashes = {{"md5", 2}, {"abc", 1}, {"def", 1}};
    EXPECT_EQ(curseforge_file_sha1(hashed), "abc");
}

TEST_F(InstallTest, ModSearchAsksForTheInstanceLoaderAndVersion) {
    srv.route(std::string(test::mr_base) + "/search", test::Reply::json(R"({"total_hits":0,"hits":[]})"));
    srv.route(std::string(test::cf_base) + "/mods/search", test::Reply::json(R"({"data":[]})"));
    // The newline is removed from the query, the offset 40 is passed through, and the page size is
    // 20.
    EXPECT_TRUE(search_mods(root(), catalogs, id, "sod\nium", 40, "modrinth").empty());
    EXPECT_EQ(srv.requests().back().query,
              "query=sodium&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C%5B%22"
              "categories%3Afabric%22%5D%5D&limit=20&offset=40");
    search_mods(root(), catalogs, id, "x", 0, "curseforge");
    EXPECT_EQ(srv.requests().back().query,
              "gameId=432&classId=6&gameVersion=1.21.1&modLoaderType=4&searchFilter=x&index=0&pageSize=20&"
              "sortField=2&sortOrder=desc");
    // An unknown source is rejected on a Fabric instance.
    EXPECT_EQ(error_of([&] { search_mods(root(), catalogs, id, "", 0, "other"); }), "unknown source");

    instance_with(store::Loader::vanilla);
    const std::string vanilla = "Vanilla loads no mods. Create the instance with Fabric, Quilt, Forge or NeoForge.";
    // On vanilla the loader check comes before the source check. A CurseForge install still parses
    // the id first, so "x" fails on parsing while "1" reaches the loader check.
    EXPECT_EQ(error_of([&] { search_mods(root(), catalogs, id, "", 0, "other"); }), vanilla);
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "A", "modrinth", false); }), vanilla);
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "x", "curseforge", false); }),
              "invalid digit found in string");
    EXPECT_EQ(error_of([&] { install_mod(root(), catalogs, id, "1", "curseforge", false); }), vanilla);
    EXPECT_TRUE(mod_dependencies(root(), catalogs, id, "1", "curseforge").empty());
}

TEST_F(InstallTest, PacksInstallIntoTheirKindsFolder) {
    world("W1");
    world("W2");
    cat.project("rp", "Resources");
    cat.versions("rp", {mr_version("rp", "1", {cat.hosted("rp.zip", "rp")})});
    cat.project("dp", "Data");
    cat.versions("dp", {mr_version("dp", "1", {cat.hosted("dp.zip", "dp")})});

    EXPECT_EQ(answer(install_content(root(), catalogs, id, "resourcepack", "rp", std::nullopt)),
              R"({"installed":["Resources"],"manual":[]})");
    EXPECT_EQ(read_text(game() / "resourcepacks" / "rp.zip"), "rp");
    // Pack versions are filtered by game version only, without a loader.
    EXPECT_EQ(srv.requests(std::string(test::mr_base) + "/project/rp/version")[0].query,
              "game_versions=%5B%221.21.1%22%5D");
    const std::size_t before = srv.requests().size();
    // A pack already present is neither fetched nor reported again.
    EXPECT_EQ(answer(install_content(root(), catalogs, id, "resourcepack", "rp", std::nullopt)),
              R"({"installed":[],"manual":[]})");
    EXPECT_EQ(srv.requests().size(), before);

    // A data pack goes into the named world's datapacks folder. Both worlds get a copy under the
    // one index key "dp.zip".
    install_content(root(), catalogs, id, "datapack", "dp", "W1");
    install_content(root(), catalogs, id, "datapack", "dp", "W2");
    EXPECT_TRUE(fs::exists(game() / "saves/W1/datapacks/dp.zip") && fs::exists(game() / "saves/W2/datapacks/dp.zip"));
    EXPECT_EQ(read_mods_index(root(), id).at("dp.zip"), (Entry{"dp", "Data", std::nullopt, true}));

    struct Case {
        std::vector<test::MrFile> files;
        const char* error;
    };
    // The refused pack files are: none, a jar, a disabled suffix, one byte over
    // max_pack_file_bytes, and a foreign host.
    const std::vector<Case> cases{
        {{}, "version has no file"},
        {{{"x.jar", srv.url("/files/x"), 1, std::nullopt}}, "unexpected pack file"},
        {{{"x.zip.disabled", srv.url("/files/x"), 1, std::nullopt}}, "unexpected pack file"},
        {{{"x.zip", srv.url("/files/x"), max_pack_file_bytes + 1, std::nullopt}}, "unexpected pack file"},
        {{{"x.zip", "https://elsewhere.example/x.zip", 1, std::nullopt}}, "unexpected pack file"},
    };
    for (const auto& c : cases) {
        cat.versions("bad", {mr_version("bad", "1", c.files)});
        EXPECT_EQ(error_of([&] { install_content(root(), catalogs, id, "shader", "bad", std::nullopt); }), c.error);
    }
    EXPECT_EQ(error_of([&] { install_content(root(), catalogs, id, "shader", "none", std::nullopt); }),
              "no version for Minecraft 1.21.1");
    // "mod" is not a kind install_content accepts.
    EXPECT_EQ(error_of([&] { install_content(root(), catalogs, id, "mod", "rp", std::nullopt); }), "unknown content type");
    EXPECT_EQ(error_of([&] { install_content(root(), catalogs, id, "datapack", "dp", std::nullopt); }),
              "a data pack needs a world");
    EXPECT_EQ(error_of([&] { install_content(root(), catalogs, id, "datapack", "dp", "Nope"); }), "world not found");
}

TEST_F(InstallTest, ContentSearchTakesEveryKindButModpacks) {
    srv.route(std::string(test::mr_base) + "/search", test::Reply::json(R"({"total_hits":1,"hits":[{"project_id":"p",
        "slug":"s","title":"T","description":"D","downloads":1,"author":"a"}]})"));
    instance_with(store::Loader::vanilla);
    // Search works on vanilla. The facets carry no loader, and the last argument, 20, becomes the
    // offset.
    EXPECT_EQ(search_content(root(), catalogs, id, "shader", "q", 20)[0].id, "p");
    EXPECT_EQ(srv.requests().back().query,
              "query=q&facets=%5B%5B%22project_type%3Ashader%22%5D%2C%5B%22versions%3A1.21.1%22%5D%5D&limit=20&"
              "offset=20");
    for (const char* kind : {"modpack", ""})
        EXPECT_EQ(error_of([&] { search_content(root(), catalogs, id, kind, "", 0); }), "unknown content type");
    instance_with(store::Loader::vanilla, "1.21 pre");
    // With a game version containing a space, even the rejected "modpack" kind fails with "invalid
    // id", so the instance's version is checked first.
    EXPECT_EQ(error_of([&] { search_content(root(), catalogs, id, "modpack", "", 0); }), "invalid id");
}

}  // namespace
}  // namespace qm::content
