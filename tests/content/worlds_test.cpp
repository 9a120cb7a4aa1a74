/*
 * Tests the listing of saved worlds and screenshots, and the bounded size walk.
 * list_instance_worlds keeps folders in saves that hold a level.dat, dates each by that file's
 * modification time and sums the folder's size. list_screenshots gathers image files across every
 * instance. Both order results newest first. The last test calls the same listings through the
 * app's command layer, where a null id and a bad id are also covered.
 */
#include "core/content/worlds.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "content_test_util.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "support/error_text.hpp"
#include "support/recording_shell.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::write_text;

void set_mtime(const fs::path& path, std::int64_t secs) {
    // utimensat takes the access time, then the modification time. Both are set to secs with zero
    // nanoseconds, and flags 0 follows a symlink at path.
    struct timespec times[2] = {{secs, 0}, {secs, 0}};
    // A fatal assertion in a helper returns only from the helper; the test goes on but is marked
    // failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class WorldsTest : public test::InstanceContentTest {
protected:
    fs::path saves() const { return game() / "saves"; }
    // A world whose level.dat has the given time.
    void dated_world(const std::string& name, std::int64_t secs) const {
        world(name);
        set_mtime(saves() / name / "level.dat", secs);
    }
    // Saves a bare instance record so that list_screenshots walks it. The tests use created to fix
    // the order in which instances are walked.
    void add_instance(const std::string& instance_id, std::uint64_t created) const {
        store::Instance record;
        record.id = instance_id;
        record.name = instance_id;
        record.mc_version = "1.20.1";
        record.created = created;
        store::save_instance(root(), record);
    }
};

// Joins instance id and folder with a slash, so a test can compare order in one check.
std::vector<std::string> folders(const std::vector<WorldEntry>& worlds) {
    std::vector<std::string> out;
    for (const auto& w : worlds) out.push_back(w.instance_id + "/" + w.folder);
    return out;
}

// nolevel has no level.dat, file.txt is not a folder and linked is a symlink to a world, so only
// three worlds are listed. A time before 1970 comes out as 0. new's size of 101 counts the
// 100-byte region file as well as its level.dat.
TEST_F(WorldsTest, ListsRealWorldsNewestFirst) {
    dated_world("old", 1000);
    dated_world("new", 3000);
    dated_world("early", -5);  // before 1970 reads as 0
    put("saves/new/region/r.0.0.mca", std::string(100, 'r'));
    fs::create_directories(saves() / "nolevel");
    put("saves/file.txt");
    fs::create_directory_symlink(saves() / "old", saves() / "linked");

    auto worlds = list_instance_worlds(root(), id);
    EXPECT_EQ(folders(worlds), (std::vector<std::string>{"inst/new", "inst/old", "inst/early"}));
    EXPECT_EQ(worlds[0].to_json().dump(), R"({"instance_id":"inst","folder":"new","modified":3000,"size":101})");
    EXPECT_EQ(worlds[2].modified, 0u);

    // An absent instance gives an empty list, while an id with a dot is refused.
    EXPECT_TRUE(list_instance_worlds(root(), "absent").empty());
    EXPECT_EQ(error_of([&] { list_instance_worlds(root(), "bad.id"); }), "bad instance id");
}

// Only the first 500 entries of saves are read, whatever they are. The test finds w's place in the
// same directory order and expects w only when it comes before that cutoff.
TEST_F(WorldsTest, OnlyTheFirstFiveHundredEntriesOfSavesAreExamined) {
    for (int i = 0; i < 600; ++i) put("saves/f" + std::to_string(i));
    // Whether the world is among the first 500 depends on listing order; the
    // scan must examine exactly 500 entries either way.
    world("w");
    std::size_t position = 0, i = 0;
    for (const auto& e : fs::directory_iterator(saves())) {
        if (e.path().filename() == "w") position = i;
        ++i;
    }
    EXPECT_EQ(scan_worlds(saves(), id).size(), position < 500 ? 1u : 0u);
}

// dir_size_limited sums file bytes, skips symlinks, stops at a depth limit and takes one from the
// budget, passed by reference, for each entry. Here a's five bytes plus the one-byte files of
// levels 1 to 8 give 13. The ninth level's file and the link add nothing.
TEST_F(WorldsTest, SizeWalkIsBoundedInDepthAndEntriesAndSkipsLinks) {
    put("w/a", "12345");
    std::string deep = "w";
    for (int level = 1; level <= 9; ++level) {
        deep += "/d";
        put(deep + "/f", "x");  // the file in the folder at `level` is counted down to level 8
    }
    fs::create_symlink(game() / "w" / "a", game() / "w" / "link");
    std::uint32_t budget = 50'000;
    EXPECT_EQ(dir_size_limited(game() / "w", 0, budget), 5u + 8u);

    for (int i = 0; i < 10; ++i) put("many/f" + std::to_string(i), "xx");
    // A budget of four admits four two-byte files, 8 bytes in all, and leaves the budget at zero.
    budget = 4;
    EXPECT_EQ(dir_size_limited(game() / "many", 0, budget), 8u);
    EXPECT_EQ(budget, 0u);
}

// Only c.jpg and a.webp from inst and b.PNG from second are listed. The extension match ignores
// case. d.jpeg, notes.txt, the 201-byte name, the dir.png folder and the link.png symlink are left
// out. The empty instance has no screenshots folder and adds nothing.
TEST_F(WorldsTest, ScreenshotsOfAllInstancesNewestFirstInStableOrder) {
    add_instance("inst", 200);
    add_instance("second", 100);
    const fs::path shots = game() / "screenshots", other = store::instance_game_dir(root(), "second") / "screenshots";
    write_text(other / "b.PNG", "bb");
    write_text(shots / "a.webp", "a");
    write_text(shots / "c.jpg", "ccc");
    write_text(shots / "d.jpeg", "x");
    write_text(shots / "notes.txt", "x");
    write_text(shots / (std::string(197, 's') + ".png"), "x");
    fs::create_directories(shots / "dir.png");
    fs::create_symlink(other / "b.PNG", shots / "link.png");
    set_mtime(other / "b.PNG", 500);
    set_mtime(shots / "a.webp", 500);
    set_mtime(shots / "c.jpg", 900);
    add_instance("empty", 50);  // no screenshots folder

    auto list = list_screenshots(root());
    ASSERT_EQ(list.size(), 3u);
    // version is the result of store::file_version for the same file.
    EXPECT_EQ(list[0].to_json().dump(), R"({"instance_id":"inst","file":"c.jpg","modified":900,"size":3,"version":")" +
                                            *store::file_version(shots / "c.jpg") + R"("})");
    EXPECT_EQ(list[1].file, "a.webp");  // equal times keep instance order
    EXPECT_EQ(list[2].file, "b.PNG");

    // Deleted and written again under its name with its size: another
    // version, so the page's address of it changes; the others keep theirs.
    fs::remove(shots / "c.jpg");
    write_text(shots / "c.jpg", "CCC");
    auto again = list_screenshots(root());
    ASSERT_EQ(again.size(), 3u);
    ASSERT_EQ(again[0].file, "c.jpg");
    // The size is unchanged, yet the version differs, so version does not rest on size alone.
    EXPECT_NE(again[0].version, list[0].version);
    EXPECT_EQ(again[1].version, list[1].version);
    EXPECT_EQ(again[2].version, list[2].version);
}

class WorldCommandsTest : public test::AppTest {};

// The command layer takes arguments as JSON text. With one instance, a null id lists the same
// worlds as its id. A refused id comes back as the reply's whole body. The size of 3 is the "lvl"
// level.dat.
TEST_F(WorldCommandsTest, ListWorldsAndScreenshots) {
    store::Instance record;
    record.id = "inst";
    record.name = "Inst";
    record.mc_version = "1.20.1";
    store::save_instance(root(), record);
    const fs::path game = store::instance_game_dir(root(), "inst");
    write_text(game / "saves" / "W" / "level.dat", "lvl");
    write_text(game / "screenshots" / "s.png", "png");
    app::App& a = start();

    auto one = test::call(a, "list_worlds", R"({"id": "inst"})");
    ASSERT_TRUE(one.ok) << one.body;
    EXPECT_EQ(one.json().at(0).at("size"), 3);
    auto all = test::call(a, "list_worlds", R"({"id": null})");
    EXPECT_EQ(all.body, one.body);
    EXPECT_EQ(test::call(a, "list_worlds", R"({"id": "../x"})").body, "bad instance id");

    auto shots = test::call(a, "list_screenshots");
    ASSERT_TRUE(shots.ok) << shots.body;
    EXPECT_EQ(shots.json().at(0).at("file"), "s.png");
}

}  // namespace
}  // namespace qm::content
