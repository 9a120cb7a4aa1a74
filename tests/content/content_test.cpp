/*
 * Tests listing, toggling and removing installed content directly through the content library, on
 * an instance laid out with put() and world(). listed() flattens each item to kind:world:file, so
 * order and placement compare as a single vector. Index records and groups are keyed by file name,
 * and several tests check that items of the same name share them.
 */
#include "core/content/content.hpp"

#include <gtest/gtest.h>

#include "content_test_util.hpp"
#include "core/content/index.hpp"
#include "support/error_text.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::read_text;

class ContentTest : public test::InstanceContentTest {
protected:
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        // Items without a world get an empty middle field, so a mod reads "mod::m.jar".
        for (const auto& c : list_content(root(), id)) out.push_back(c.kind + ":" + c.world.value_or("") + ":" + c.file);
        return out;
    }
};

TEST(PackKinds, OnlyThePackKindsParse) {
    EXPECT_EQ(parse_content_kind("datapack"), PackKind::datapack);
    // Only exact lowercase pack kinds parse; "mod" is not a pack kind here.
    for (const char* bad : {"mod", "Shader", "shaderpack", ""})
        EXPECT_EQ(error_of([&] { parse_content_kind(bad); }), "unknown content type") << bad;
    // The ".zip" test ignores case and allows a trailing ".disabled", but a bare ".zip" with no
    // stem is not a pack name.
    EXPECT_TRUE(is_pack_file_name("Pack.ZIP"));
    EXPECT_TRUE(is_pack_file_name("p.zip.disabled"));
    EXPECT_FALSE(is_pack_file_name(".zip"));
    EXPECT_FALSE(is_pack_file_name("p.jar"));
}

TEST_F(ContentTest, ListsModsThenPacksEachSortedWithTheirStores) {
    put("mods/m.jar");
    put("resourcepacks/Pack.zip.disabled", "12");
    // The text file, the stem-less ".zip" and the folder named folder.zip are all left out of the
    // listing.
    put("resourcepacks/readme.txt");
    put("resourcepacks/.zip");
    fs::create_directories(game() / "resourcepacks" / "folder.zip");
    put("shaderpacks/pack.zip");
    put("shaderpacks/a.zip");
    world("W");
    put("saves/W/datapacks/pack.zip");
    put("saves/NoLevel/datapacks/x.zip");  // not a world
    write_mods_index(root(), id, {{"pack.zip", {"P", "Shared", {}, true}}});
    set_content_group(root(), id, {"pack.zip"}, "G");

    // Equal keys keep scan order: resource packs, shader packs, then worlds.
    EXPECT_EQ(listed(), (std::vector<std::string>{"mod::m.jar", "shader::a.zip", "resourcepack::Pack.zip.disabled",
                                                  "shader::pack.zip", "datapack:W:pack.zip"}));
    auto list = list_content(root(), id);
    // Size 2 is the bytes "12"; the ".disabled" suffix makes enabled false.
    EXPECT_EQ(list[2].to_json().dump(),
              R"({"kind":"resourcepack","file":"Pack.zip.disabled","world":null,"enabled":false,"size":2,)"
              R"("title":null,"project_id":null,"icon":null,"manual":false,"group":null,"missing":false,"cf_id":null})");
    // A data pack shares the content key of a pack of the same name elsewhere.
    EXPECT_EQ(list[4].to_json().dump(),
              R"({"kind":"datapack","file":"pack.zip","world":"W","enabled":true,"size":1,"title":"Shared",)"
              R"("project_id":"P","icon":null,"manual":true,"group":"G","missing":false,"cf_id":null})");
}

TEST_F(ContentTest, ListingIsEmptyWithoutContentAndFailsOnlyForABadId) {
    EXPECT_TRUE(list_content(root(), id).empty());
    // A well-formed id with no folder lists nothing, while an id that is not well formed throws.
    EXPECT_TRUE(list_content(root(), "absent").empty());
    EXPECT_EQ(error_of([&] { list_content(root(), "a b"); }), "bad instance id");
}

TEST_F(ContentTest, DataPacksOfAtMostAHundredWorlds) {
    // 120 worlds with level.dat, each holding one data pack; the listing stops after 100 of them.
    for (int i = 0; i < 120; ++i) {
        std::string w = "w" + std::to_string(i);
        world(w);
        put("saves/" + w + "/datapacks/d.zip");
    }
    for (int i = 0; i < 10; ++i) put("saves/plain" + std::to_string(i) + "/datapacks/d.zip");  // no level.dat
    EXPECT_EQ(listed().size(), 100u);
}

TEST_F(ContentTest, ToggleAndRemoveCheckInOrder) {
    world("W");
    put("saves/Empty/datapacks/d.zip");
    put("shaderpacks/s.zip");
    struct Case {
        std::string id, kind, file;
        std::optional<std::string> world;
        std::string error;
    };
    // Each row passes the checks before its own, which shows their order: file name, then instance
    // id, then kind, then whether a world is given, then whether it exists, then the file; a ".."
    // world counts as no world, and a world without level.dat is not found.
    for (const auto& c : std::vector<Case>{
             {"bad id", "shader", "s.jar", {}, "bad file reference"},
             {"bad id", "shader", "s.zip", {}, "bad instance id"},
             {std::string(id), "mods", "s.zip", {}, "unknown content type"},
             {std::string(id), "datapack", "d.zip", {}, "a data pack needs a world"},
             {std::string(id), "datapack", "d.zip", "..", "a data pack needs a world"},
             {std::string(id), "datapack", "d.zip", "Empty", "world not found"},
             {std::string(id), "datapack", "d.zip", "W", "file not found"},
             {std::string(id), "resourcepack", "s.zip", {}, "file not found"},
             {std::string(id), "mod", "s.zip", "W", "bad mod reference"},
             {std::string(id), "mod", "s.jar", {}, "mod file not found"},
         }) {
        EXPECT_EQ(error_of([&] { toggle_content(root(), c.id, c.kind, c.file, c.world, false); }), c.error)
            << c.kind << " " << c.file;
        EXPECT_EQ(error_of([&] { remove_content(root(), c.id, c.kind, c.file, c.world); }), c.error)
            << c.kind << " " << c.file;
    }
    // None of the failed calls touched the shader pack.
    EXPECT_TRUE(fs::exists(game() / "shaderpacks" / "s.zip"));
}

TEST_F(ContentTest, ToggleRenamesInItsFolderWithoutReplacing) {
    world("W");
    put("saves/W/datapacks/d.zip", "D");
    put("mods/m.jar");
    toggle_content(root(), id, "datapack", "d.zip", "W", false);
    EXPECT_EQ(read_text(game() / "saves/W/datapacks/d.zip.disabled"), "D");
    // Disabling an already disabled file leaves it as it is.
    toggle_content(root(), id, "datapack", "d.zip.disabled", "W", false);  // nothing to do
    // A mod has no world, so the world argument is ignored.
    toggle_content(root(), id, "mod", "m.jar", "ignored", false);
    EXPECT_TRUE(fs::exists(game() / "mods/m.jar.disabled"));

    put("saves/W/datapacks/d.zip", "new");
    // Enabling would rename onto an existing d.zip, so it is refused and that file keeps its
    // bytes.
    EXPECT_EQ(error_of([&] { toggle_content(root(), id, "datapack", "d.zip.disabled", "W", true); }),
              "a file named d.zip already exists");
    EXPECT_EQ(read_text(game() / "saves/W/datapacks/d.zip"), "new");
}

TEST_F(ContentTest, RemovingAPackDropsTheStoresOfItsKey) {
    world("W");
    put("saves/W/datapacks/p.zip");
    put("resourcepacks/p.zip");
    write_mods_index(root(), id, {{"p.zip", {"P", "T", {}, true}}});
    set_content_group(root(), id, {"p.zip"}, "G");
    // The index entry and group belong to the name p.zip, so removing the data pack drops them for
    // the resource pack too.
    remove_content(root(), id, "datapack", "p.zip", "W");
    EXPECT_FALSE(fs::exists(game() / "saves/W/datapacks/p.zip"));
    EXPECT_TRUE(read_mods_index(root(), id).empty());
    EXPECT_FALSE(fs::exists(groups_path(root(), id)));
    auto list = list_content(root(), id);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, std::nullopt);  // the resource pack shared the key
}

TEST_F(ContentTest, AWorldLinkedOutOfTheInstanceIsNotReached) {
    test::write_text(home() / "far" / "level.dat", "x");
    test::write_text(home() / "far" / "datapacks" / "d.zip", "x");
    fs::create_directories(game() / "saves");
    // A world reached through a symlink that leads out of the instance is neither listed nor used
    // for removal, and the outside file survives.
    fs::create_directory_symlink(home() / "far", game() / "saves" / "W");
    EXPECT_TRUE(list_content(root(), id).empty());
    EXPECT_EQ(error_of([&] { remove_content(root(), id, "datapack", "d.zip", "W"); }), "file not found");
    EXPECT_TRUE(fs::exists(home() / "far" / "datapacks" / "d.zip"));
}

}  // namespace
}  // namespace qm::content
