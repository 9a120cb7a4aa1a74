/*
 * Drives the instance commands through `call`, the same entry point the page uses, and checks both
 * the JSON replies and what they leave on disk under the store root. Each test starts the app and
 * makes instances with the fixture's `create`. It then covers argument keys, memory limits,
 * duplication, icon versions, deletion while sessions exist, opening folders, and export through
 * the recording shell's save dialogs. Shared state is the store on disk and the app's session map,
 * which a test fills directly to stand for running games.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "app/fake_xdg_open.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using test::call;
using test::write_text;

// Adds one helper so every test creates instances the same way the page does.
class InstanceCommandsAppTest : public test::AppTest {
protected:
    // Sends the camelCase arguments with a fixed version and loader and returns the id from the
    // reply; a failed call is recorded as a test failure carrying the reply body.
    std::string create(const std::string& name) {
        auto a = call(app(), "create_instance",
                      R"({"name":")" + name + R"(","mcVersion":"1.21.4","loader":"fabric"})");
        EXPECT_TRUE(a.ok) << a.body;
        return a.json()["id"];
    }
};

TEST_F(InstanceCommandsAppTest, ArgumentsUseCamelCaseKeysAndRepliesTheRecords) {
    start();
    // The snake-case key is not read; the missing camel-case one is named.
    auto bad = call(app(), "create_instance", R"({"name":"Pack","mc_version":"1.21.4","loader":"fabric"})");
    // The key is named twice: once in the wrapper that names the command, once in the inner
    // message.
    EXPECT_EQ(bad.body,
              "invalid args `mcVersion` for command `create_instance`: command create_instance missing required key "
              "mcVersion");
    std::string id = create("Pack");
    // The id comes from the name: "Pack" gives "pack".
    EXPECT_EQ(id, "pack");
    auto list = call(app(), "list_instances").json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Pack");
    // Pins the listed record at 15 fields, so adding or removing a field in the listing must
    // change this; without an icon, icon_version is present as null.
    EXPECT_EQ(list[0].size(), 15u);
    EXPECT_EQ(list[0]["icon_version"], nullptr);

    // A setter that succeeds replies with the JSON literal null, and the value lands in the stored
    // instance.
    EXPECT_EQ(call(app(), "set_instance_memory", R"({"id":"pack","mb":4096})").body, "null");
    EXPECT_EQ(store::load_instance(root(), "pack").memory_mb, 4096u);
    // Both an explicit null and a missing mb clear the limit; each round sets 4096 first, so the
    // clear is seen and not left over from the round before.
    for (const char* args : {R"({"id":"pack","mb":null})", R"({"id":"pack"})"}) {
        EXPECT_EQ(call(app(), "set_instance_memory", R"({"id":"pack","mb":4096})").body, "null");
        EXPECT_EQ(call(app(), "set_instance_memory", args).body, "null");
        EXPECT_EQ(store::load_instance(root(), "pack").memory_mb, std::nullopt) << args;
    }
    // 511 is one below the lower bound the message names; a negative mb is refused as well.
    EXPECT_EQ(call(app(), "set_instance_memory", R"({"id":"pack","mb":511})").body,
              "memory must be between 512 MB and 256 GB");
    EXPECT_FALSE(call(app(), "set_instance_memory", R"({"id":"pack","mb":-1})").ok);

    // A running.json copied into the duplicate would travel with it; the one written here must not
    // reach the copy.
    write_text(store::instance_dir(root(), "pack") / "running.json", R"({"pid":1,"started":0,"last_saved":0})");
    auto copy = call(app(), "duplicate_instance", R"({"id":"pack"})");
    ASSERT_TRUE(copy.ok) << copy.body;
    // The copy's name gets the suffix " (Kopie)", and its id "pack--kopie" is the one the reply
    // and the folder use.
    EXPECT_EQ(copy.json()["name"], "Pack (Kopie)");
    EXPECT_EQ(copy.json()["id"], "pack--kopie");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "pack--kopie") / "running.json"));
}

// An icon set twice within one second keeps its file name; the version the
// listing gives for its address changes, and stays while the file does.
TEST_F(InstanceCommandsAppTest, TheIconsVersionFollowsItsFile) {
    start();
    create("Pack");
    // Reads the first record's icon name and version; at() and get<std::string>() throw on a
    // missing key or a null, so an absent version fails the test here.
    auto listed = [&] {
        auto list = call(app(), "list_instances").json();
        return std::pair{list.at(0).at("icon").get<std::string>(), list.at(0).at("icon_version").get<std::string>()};
    };
    const fs::path picture = home() / "icon.png";
    write_text(picture, "\x89PNG\r\n\x1A\nfirst");
    EXPECT_EQ(call(app(), "set_instance_icon", R"({"id":"pack","path":")" + picture.string() + R"("})").body, "null");
    const auto first = listed();
    // Listing again without a change gives the same pair, so the version is not made fresh on each
    // call.
    EXPECT_EQ(listed(), first);
    // The listed version is the one store::file_version gives for the icon file under the root.
    EXPECT_EQ(first.second, store::file_version(store::icon_path(root(), "pack", first.first)));

    write_text(picture, "\x89PNG\r\n\x1A\nsecond");
    EXPECT_EQ(call(app(), "set_instance_icon", R"({"id":"pack","path":")" + picture.string() + R"("})").body, "null");
    const auto second = listed();
    // A second set within the same second may reuse the file name; only the version has to differ,
    // and the message prints the name to tell the two cases apart.
    EXPECT_NE(second.second, first.second) << "the same name within one second, or a new one: " << second.first;
    // The duplicate's reply carries its own icon version as a string.
    EXPECT_TRUE(call(app(), "duplicate_instance", R"({"id":"pack"})").json()["icon_version"].is_string());
}

TEST_F(InstanceCommandsAppTest, DeleteIsRefusedWhileASessionOfTheInstanceExists) {
    start();
    std::string id = create("Pack");
    create("Pack2");
    // Both the plain id and the extra-window key "pack#2" block the delete; the map is cleared
    // after each round so only one key is in place at a time.
    for (const char* key : {"pack", "pack#2"}) {
        // Entries go straight into the app's session map with a stop signal; no game process
        // exists.
        app().sessions.lock()->emplace(key, make_stop_signal());
        auto a = call(app(), "delete_instance", R"({"id":"pack"})");
        EXPECT_FALSE(a.ok) << key;
        EXPECT_EQ(a.body, "cannot delete a running instance");
        EXPECT_TRUE(fs::exists(store::instance_dir(root(), "pack")));
        app().sessions.lock()->clear();
    }
    // Another instance whose id merely starts with this one's does not count.
    app().sessions.lock()->emplace("pack2", make_stop_signal());
    // With only "pack2" in the map, deleting "pack" succeeds and its folder is removed.
    EXPECT_EQ(call(app(), "delete_instance", R"({"id":"pack"})").body, "null");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "pack")));
    // An id that climbs out of the instances folder is refused with its own message.
    EXPECT_EQ(call(app(), "delete_instance", R"({"id":"../x"})").body, "bad instance id");
}

TEST_F(InstanceCommandsAppTest, OpenInstanceFolderTakesOnlyTheKnownFolders) {
    test::FakeXdgOpen xdg;
    start();
    // Folder names must match exactly: wrong case, a trailing slash, "..", a bad id and an empty
    // id all answer "unknown folder".
    for (const char* args : {R"({"id":"pack","folder":"Mods"})", R"({"id":"pack","folder":"mods/"})",
                             R"({"id":"pack","folder":".."})", R"({"id":"../pack","folder":"mods"})",
                             R"({"id":"","folder":""})"}) {
        auto a = call(app(), "open_instance_folder", args);
        EXPECT_EQ(a.body, "unknown folder") << args;
    }
    // None of the refused calls made the instance's folder.
    EXPECT_FALSE(fs::exists(root() / "instances" / "pack"));

    // An empty folder opens the game folder itself; a known name is created when missing, as the
    // is_directory check shows.
    EXPECT_EQ(call(app(), "open_instance_folder", R"({"id":"pack","folder":""})").body, "null");
    EXPECT_EQ(call(app(), "open_instance_folder", R"({"id":"pack","folder":"shaderpacks"})").body, "null");
    auto game = store::instance_game_dir(root(), "pack");
    EXPECT_TRUE(fs::is_directory(game / "shaderpacks"));
    auto opened = xdg.opened(2);  // two detached starts: either may write first
    // Sorting removes the dependence on which detached start wrote first.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{game.string(), (game / "shaderpacks").string()}));

    // A folder that cannot be made answers the system's text alone.
    write_text(store::instance_game_dir(root(), "other"), "a file where the game folder belongs");
    EXPECT_EQ(call(app(), "open_instance_folder", R"({"id":"other","folder":"mods"})").body,
              "Not a directory (os error 20)");
}

TEST_F(InstanceCommandsAppTest, ExportAsksWhereAndWritesOnlyToAChosenLocalPath) {
    start();
    // The colon and spaces in this name are replaced in the suggested file name: "Mein Modpack:
    // Teil 2" becomes "Mein_Modpack__Teil_2".
    std::string id = create("Mein Modpack: Teil 2");
    write_text(store::instance_game_dir(root(), id) / "options.txt", "fov:90");

    // Format names are matched case-sensitively; neither this refusal nor the missing instance
    // opens a dialog.
    EXPECT_EQ(call(app(), "export_instance", R"({"id":")" + id + R"(","format":"ZIP"})").body, "unknown format");
    EXPECT_EQ(call(app(), "export_instance", R"({"id":"gone","format":"zip"})").body,
              "instance not found: No such file or directory (os error 2)");
    EXPECT_TRUE(shell.dialogs().empty());

    const fs::path target = home() / "Mein.zip";
    // Three answers for three exports: a cancel, a relative path and an absolute one. The first
    // two reply null and write nothing; only the absolute path gets a file and is returned as a
    // JSON string.
    shell.queue_dialog_answer(std::nullopt);
    shell.queue_dialog_answer(fs::path("relative.zip"));
    shell.queue_dialog_answer(target);
    const std::string zip_args = R"({"id":")" + id + R"(","format":"zip"})";
    EXPECT_EQ(call(app(), "export_instance", zip_args).body, "null");
    EXPECT_EQ(call(app(), "export_instance", zip_args).body, "null");
    EXPECT_EQ(call(app(), "export_instance", zip_args).json(), target.string());
    EXPECT_TRUE(fs::is_regular_file(target));
    // Relative to the test's working directory, where a relative answer would have been written.
    EXPECT_FALSE(fs::exists("relative.zip"));

    // The fourth export, as mrpack, also replies null and opens the fourth dialog.
    EXPECT_EQ(call(app(), "export_instance", R"({"id":")" + id + R"(","format":"mrpack"})").body, "null");
    const auto dialogs = shell.dialogs();
    // Three zip dialogs and one mrpack dialog; the two early failures opened none.
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[0].kind, "save");
    EXPECT_EQ(dialogs[0].suggested_name, "Mein_Modpack__Teil_2.zip");
    ASSERT_EQ(dialogs[0].filters.size(), 1u);
    EXPECT_EQ(dialogs[0].filters[0].name, "Sicherung (zip)");
    EXPECT_EQ(dialogs[0].filters[0].extensions, std::vector<std::string>{"zip"});
    // The base name stays the same, and the extension and filter follow the format.
    EXPECT_EQ(dialogs[3].suggested_name, "Mein_Modpack__Teil_2.mrpack");
    EXPECT_EQ(dialogs[3].filters[0].name, "Modrinth-Modpack");
    EXPECT_EQ(dialogs[3].filters[0].extensions, std::vector<std::string>{"mrpack"});
}

}  // namespace
}  // namespace qm::app
