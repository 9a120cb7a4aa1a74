/*
 * Runs install_curseforge_pack against a fake CurseForge catalogue and checks where files land,
 * which ones go to the manual list and which inputs are refused. The fixture's install helper
 * wraps the call in a PackBody; run executes it and gives the result, while error gives the
 * failure's message. Before each install a test registers mods with a class, files with their
 * served bytes, and the pack zip as file 7. It then inspects the instance folder, the saved manual
 * list and the requests the server saw.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/modpack/install.hpp"
#include "core/store/files.hpp"
#include "modpack/pack_server.hpp"

namespace qm::modpack {
namespace {

using test::Json;
using test::read_text;
using test::Served;

class CurseForgeInstallTest : public test::CurseForgeCatalogTest {
protected:
    // The defaults match the pack the tests serve as file 7 of project 100; the lambda captures by
    // value because run calls it after this returns.
    PackBody install(std::string project = "100", std::string version = "7",
                     std::optional<std::string> icon = std::nullopt) {
        return [=](PackRun& run) { return install_curseforge_pack(run, project, version, icon); };
    }
};

TEST_F(CurseForgeInstallTest, InstallsFilesIntoTheirFoldersAndListsTheRest) {
    // The second argument of add_mod is the mod's class, which picks the folder; project 5 has
    // none, and project 6 is never returned, and both end in mods.
    add_mod(1, 6);
    add_mod(2, 12);
    add_mod(3, 6552);
    add_mod(4, 6945);
    add_mod(5, std::nullopt);
    add_mod(7, 12);
    add_mod(8, 6);
    add_mod(10, 6552);  // project 6 is not returned at all
    add_file(11, 1, "a.jar", serve("/cf/a.jar", "mod a"));
    add_file(12, 2, "r.zip", serve("/cf/r.zip", "resources"));
    add_file(13, 3, "s.zip", serve("/cf/s.zip", "shaders"));
    add_file(14, 4, "d.zip", serve("/cf/d.zip", "data"));
    add_file(15, 5, "n.jar", serve("/cf/n.jar", "no class"));
    add_file(16, 6, "u.jar", serve("/cf/u.jar", "unknown project"));
    // An empty URL means the catalogue offers no download, so the file is listed for fetching by
    // hand.
    add_file(17, 7, "by hand.zip", Served{"", "00", 1});
    // A file hosted on another site is not downloaded either; it is listed with its folder.
    add_file(18, 8, "elsewhere.jar", Served{"https://example.com/elsewhere.jar", "00", 1});
    add_file(19, 9, "optional.jar", serve("/cf/optional.jar", "optional"));
    // Entry 9 is optional: it is neither installed nor looked up. Entry 10 names file 1000, which
    // the catalogue does not return, so it is listed under the made-up name cf-10-1000.
    Json files = Json::array({entry(1, 11), entry(2, 12), entry(3, 13), entry(4, 14), entry(5, 15), entry(6, 16),
                              entry(7, 17), entry(8, 18), entry(9, 19, false), entry(10, 1000)});
    // Members under overrides/ land in the game folder; other/y.txt is outside overrides and is
    // not written anywhere.
    serve_pack(7,
               pack_bytes("manifest.json", manifest(files), {{"overrides/config/x.cfg", "cfg"}, {"other/y.txt", "y"}}));

    auto result = run(install());
    const store::Instance& inst = result.instance;
    EXPECT_EQ(inst.id, "cf-pack");
    // The manifest helper's default loader list gives NeoForge 20.4.1; an empty list gives
    // vanilla, as the chunk test shows.
    EXPECT_EQ(inst.loader, store::Loader::neoforge);
    EXPECT_EQ(inst.loader_version, "20.4.1");
    EXPECT_EQ(inst.source, "curseforge:100");
    EXPECT_EQ(store::load_instance(root(), inst.id), inst);

    const fs::path game = store::instance_game_dir(root(), inst.id);
    EXPECT_EQ(read_text(game / "mods" / "a.jar"), "mod a");
    EXPECT_EQ(read_text(game / "resourcepacks" / "r.zip"), "resources");
    EXPECT_EQ(read_text(game / "shaderpacks" / "s.zip"), "shaders");
    EXPECT_EQ(read_text(game / "datapacks" / "d.zip"), "data");
    EXPECT_EQ(read_text(game / "mods" / "n.jar"), "no class");
    EXPECT_EQ(read_text(game / "mods" / "u.jar"), "unknown project");
    EXPECT_EQ(read_text(game / "config" / "x.cfg"), "cfg");
    EXPECT_FALSE(fs::exists(game / "mods" / "optional.jar"));
    EXPECT_FALSE(fs::exists(game / "y.txt"));
    // The manual list follows manifest order, and each item carries the folder its project's class
    // picks.
    EXPECT_EQ(manual_files_to_json(result.manual), R"([{"name":"by hand.zip","project_id":7,"folder":"resourcepacks"},)"
                                                   R"({"name":"elsewhere.jar","project_id":8,"folder":"mods"},)"
                                                   R"({"name":"cf-10-1000","project_id":10,"folder":"shaderpacks"}])");
    EXPECT_EQ(result.to_json().at("manual"), Json::parse(manual_files_to_json(result.manual)));
    // The same JSON is saved beside the instance, so the list outlives this answer.
    EXPECT_EQ(read_text(store::missing_json_path(root(), inst.id)), manual_files_to_json(result.manual));
    EXPECT_EQ(srv.count(std::string(test::modrinth_api) + "/version_files"), 1u);  // its mods were looked up

    // Only the required files were looked up, and the pack zip is gone again.
    EXPECT_EQ(Json::parse(srv.requests(api("/mods/files")).at(0).body).at("fileIds"),
              Json::parse("[11,12,13,14,15,16,17,18,1000]"));
    EXPECT_TRUE(fs::is_empty(store::cache_dir(root())));
}

TEST_F(CurseForgeInstallTest, LinksWithSpacesOrACapitalSchemeAreFetched) {
    // The pack and its file linked as the catalogue does: spaces and brackets
    // in the names, now and then the scheme in capitals.
    add_mod(1, 6);
    Served mod = serve("/cf/My Mod [1.2].jar", "spaced mod");
    // Replaces the first five characters, https, with the capital scheme.
    mod.url = "HTTPS" + mod.url.substr(5);
    add_file(11, 1, "My Mod [1.2].jar", mod);
    serve_pack(7, pack_bytes("manifest.json", manifest(Json::array({entry(1, 11)}))), "My Pack (1).zip");

    auto result = run(install());
    EXPECT_TRUE(result.manual.empty());
    EXPECT_EQ(read_text(store::instance_game_dir(root(), result.instance.id) / "mods" / "My Mod [1.2].jar"),
              "spaced mod");
    // The request percent-encodes the spaces, while the brackets go unchanged.
    EXPECT_EQ(srv.count("/cf/My%20Mod%20[1.2].jar"), 1u);
}

TEST_F(CurseForgeInstallTest, AFileListedTwiceIsInstalledOnce) {
    // Packs in the wild repeat an entry now and then; the catalogue answers
    // each id it is asked for, so the repeated file comes back twice.
    add_mod(1, 6);
    add_mod(7, 12);
    add_mod(10, 6552);
    add_file(11, 1, "lib.jar", serve("/cf/lib.jar", "lib"));
    add_file(17, 7, "by hand.zip", Served{"", "00", 1});
    // Seven entries but only three distinct ones; each distinct file is downloaded or listed once.
    Json files = Json::array(
        {entry(1, 11), entry(7, 17), entry(10, 1000), entry(1, 11), entry(7, 17), entry(10, 1000), entry(1, 11)});
    serve_pack(7, pack_bytes("manifest.json", manifest(files)));

    auto result = run(install());
    EXPECT_EQ(read_text(store::instance_game_dir(root(), result.instance.id) / "mods" / "lib.jar"), "lib");
    EXPECT_EQ(srv.count("/cf/lib.jar"), 1u);
    EXPECT_EQ(manual_files_to_json(result.manual), R"([{"name":"by hand.zip","project_id":7,"folder":"resourcepacks"},)"
                                                   R"({"name":"cf-10-1000","project_id":10,"folder":"shaderpacks"}])");
}

TEST_F(CurseForgeInstallTest, LooksFilesUpInChunksOf200) {
    Json files = Json::array();
    // 450 entries, each the only file of its own project, so both the file and the project lookups
    // exceed one chunk.
    for (std::uint32_t i = 1; i <= 450; ++i) {
        files.push_back(entry(i, 10'000 + i));
        // No file has a URL, so nothing downloads and all 450 end in the manual list.
        add_file(10'000 + i, i, "f" + std::to_string(i) + ".jar", Served{"", "00", 1});  // all by hand
    }
    serve_pack(7, pack_bytes("manifest.json", manifest(files, Json::array())));
    auto result = run(install());
    EXPECT_EQ(result.manual.size(), 450u);
    EXPECT_EQ(result.instance.loader, store::Loader::vanilla);
    EXPECT_FALSE(result.instance.loader_version);
    // Each lookup kind is split into requests of 200, 200 and then the 50 left over.
    for (auto [path, key] : {std::pair{"/mods/files", "fileIds"}, std::pair{"/mods", "modIds"}}) {
        std::vector<std::size_t> sizes;
        for (const auto& r : srv.requests(api(path))) sizes.push_back(Json::parse(r.body).at(key).size());
        EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50})) << path;
    }
}

TEST_F(CurseForgeInstallTest, Refusals) {
    add_mod(1, 6);
    add_file(11, 1, "ok.jar", serve("/cf/ok.jar", "ok"));
    // One refused input: its label, the arguments, the setup that serves the pack, and the
    // expected message.
    struct Case {
        std::string what;
        std::string project, version;
        std::function<void()> setup;
        std::string error;
    };
    // The returned setup adds file 12 of project 1 under the given name beside ok.jar; file_name
    // is copied into the lambda because the setup runs after this call returns.
    auto pack_with_file = [&](const std::string& file_name) {
        return [&, file_name] {
            add_file(12, 1, file_name, serve("/cf/x.jar", "x"));
            serve_pack(7, pack_bytes("manifest.json", manifest(Json::array({entry(1, 11), entry(1, 12)}))));
        };
    };
    auto plain_pack = [&] { serve_pack(7, pack_bytes("manifest.json", manifest(Json::array()))); };
    // The huge version, 4294967296, is one past the largest 32-bit unsigned value.
    std::vector<Case> cases = {
        {"empty project", "", "7", plain_pack, "cannot parse integer from empty string"},
        {"negative version", "100", "-7", plain_pack, "invalid digit found in string"},
        {"version with a space", "100", "7 ", plain_pack, "invalid digit found in string"},
        {"huge version", "100", "4294967296", plain_pack, "number too large to fit in target type"},
        {"switched off", "100", "7", [&] { settings.curseforge_enabled = false; },
         "CurseForge is switched off (Options)"},
        {"unknown file", "100", "8", plain_pack, "version not found"},
        {"no download", "100", "7",
         [&] { serve_pack(7, pack_bytes("manifest.json", manifest(Json::array())), "pack.zip", false); },
         "The author does not allow downloads outside curseforge.com"},
        {"upper-case extension", "100", "7",
         [&] { serve_pack(7, pack_bytes("manifest.json", manifest(Json::array())), "pack.ZIP"); },
         "unexpected pack file"},
        {"bad manifest", "100", "7",
         [&] {
             serve_pack(7, pack_bytes("manifest.json", Json{{"name", "x"}}));
         },
         "invalid manifest.json: missing field `minecraft` at line 1 column 1"},
        {"no manifest", "100", "7", [&] { serve_pack(7, pack_bytes("modrinth.index.json", Json::object())); },
         "manifest.json missing in archive: No such file"},
        {"parent as file name", "100", "7", pack_with_file(".."), "unsafe path: .."},
        {"drive in a file name", "100", "7", pack_with_file("C:evil.jar"), "unsafe path: C:evil.jar"},
        {"folder in a file name", "100", "7", pack_with_file("mods/evil.jar"), "unsafe path: mods/evil.jar"},
        // The second download would replace the first, and the pack would lack a file.
        {"two files of one name", "100", "7", pack_with_file("ok.jar"), "duplicate file path: mods/ok.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Settings reset before each case, since the switched-off case turns CurseForge off.
        settings = store::default_settings();
        c.setup();
        // The project and version parse before anything is fetched, and the pack file is checked
        // before its members are used.
        EXPECT_EQ(error(install(c.project, c.version)), c.error);
        EXPECT_TRUE(instance_ids().empty());
        EXPECT_TRUE(!fs::exists(store::cache_dir(root())) || fs::is_empty(store::cache_dir(root())));
        EXPECT_EQ(srv.count("/cf/ok.jar") + srv.count("/cf/x.jar"), 0u);  // refused before any download
    }
    // "+" before the digits is accepted; with nothing to fetch by hand there is no list.
    plain_pack();
    // A leading plus sign parses on both numbers, and the source records the project as 100.
    auto installed = run(install("+100", "+7"));
    EXPECT_EQ(installed.instance.source, "curseforge:100");
    EXPECT_FALSE(fs::exists(store::missing_json_path(root(), installed.instance.id)));
}

}  // namespace
}  // namespace qm::modpack
