#include <gtest/gtest.h>

#include "core/content/index.hpp"
#include "core/store/paths.hpp"
#include "support/recording_shell.hpp"

namespace qm::content {
namespace {

using test::call;
using test::read_text;
using test::write_text;

class ContentCommandsTest : public test::AppTest {
protected:
    fs::path game() const { return store::instance_game_dir(root(), "inst"); }
};

TEST_F(ContentCommandsTest, ModCommands) {
    write_text(game() / "mods" / "a.jar", "A");
    app::App& a = start();
    auto list = call(a, "list_mods", R"({"id": "inst"})");
    ASSERT_TRUE(list.ok) << list.body;
    EXPECT_EQ(list.body, R"([{"file":"a.jar","enabled":true,"size":1,"title":null,"project_id":null,"icon":null,)"
                         R"("manual":false,"group":null}])");

    auto toggled = call(a, "toggle_mod", R"({"id": "inst", "file": "a.jar", "enabled": false})");
    ASSERT_TRUE(toggled.ok) << toggled.body;
    EXPECT_EQ(toggled.body, "null");
    EXPECT_TRUE(fs::exists(game() / "mods" / "a.jar.disabled"));

    auto bad = call(a, "remove_mod", R"({"id": "inst", "file": "../a.jar.disabled"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.body, "bad mod reference");
    auto removed = call(a, "remove_mod", R"({"id": "inst", "file": "a.jar.disabled"})");
    ASSERT_TRUE(removed.ok) << removed.body;
    EXPECT_FALSE(fs::exists(game() / "mods" / "a.jar.disabled"));
}

TEST_F(ContentCommandsTest, ContentCommands) {
    write_text(game() / "saves" / "W" / "level.dat", "x");
    write_text(game() / "saves" / "W" / "datapacks" / "d.zip", "x");
    app::App& a = start();

    auto grouped = call(a, "set_content_group", R"({"id": "inst", "files": ["d.zip"], "group": " Tools "})");
    ASSERT_TRUE(grouped.ok) << grouped.body;
    EXPECT_EQ(read_text(groups_path(root(), "inst")), R"({"d.zip":"Tools"})");
    auto refused = call(a, "set_content_group", R"({"id": "inst", "files": ["d.zip"], "group": ""})");
    EXPECT_EQ(refused.body, "invalid group name (1 to 40 characters)");

    auto list = call(a, "list_content", R"({"id": "inst"})");
    ASSERT_TRUE(list.ok) << list.body;
    EXPECT_EQ(list.json().at(0).at("group"), "Tools");

    auto toggled =
        call(a, "toggle_content", R"({"id": "inst", "kind": "datapack", "file": "d.zip", "world": "W", "enabled": false})");
    ASSERT_TRUE(toggled.ok) << toggled.body;
    auto no_world = call(a, "toggle_content", R"({"id": "inst", "kind": "datapack", "file": "d.zip", "world": null,
                                                  "enabled": true})");
    EXPECT_EQ(no_world.body, "a data pack needs a world");

    auto removed = call(a, "remove_content", R"({"id": "inst", "kind": "datapack", "file": "d.zip.disabled", "world": "W"})");
    ASSERT_TRUE(removed.ok) << removed.body;
    EXPECT_EQ(call(a, "list_content", R"({"id": "inst"})").body, "[]");
    EXPECT_FALSE(fs::exists(groups_path(root(), "inst")));

    auto ungrouped = call(a, "set_content_group", R"({"id": "inst", "files": [], "group": null})");
    EXPECT_TRUE(ungrouped.ok) << ungrouped.body;
}

}  // namespace
}  // namespace qm::content
