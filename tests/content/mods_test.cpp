/*
 * Tests the mods-folder operations. is_mod_file_name decides which names count and sort_key orders
 * them. scan_mods joins each file with its index entry and group, and set_mod_enabled and
 * delete_mod rename or remove files. Each fixture test lays out files under the instance's game
 * folder with put, writes the index and groups through the same library calls the app uses, and
 * checks both the returned values and what is left on disk. Errors are compared as text through
 * error_of, so the messages themselves are under test.
 */
#include "core/content/mods.hpp"

#include <gtest/gtest.h>

#include <set>

#include "content_test_util.hpp"
#include "core/content/files.hpp"
#include "core/content/index.hpp"
#include "support/error_text.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::files_of;
using test::read_text;
using test::write_text;

class ModsTest : public test::InstanceContentTest {
protected:
    // Resolves the mods folder from the data root and the fixture's instance id, so tests can
    // check files there directly.
    fs::path mods() const { return mods_dir(root(), id); }
};

TEST(ModFileName, FollowsTheExtensionRule) {
    // Case is ignored for the .jar ending, a lowercase .disabled may follow it, and at least one
    // byte must come before .jar.
    for (const char* yes : {"Foo.JAR", "foo.jar.disabled", "a.b.jar", "x.Jar"}) EXPECT_TRUE(is_mod_file_name(yes)) << yes;
    // Rejected are an empty stem, other suffixes, an upper-case DISABLED, path separators of
    // either kind, dot names and the empty string.
    for (const char* no : {".jar", ".jar.disabled", "foo.jar.old", "foo.disabled", "foo.JAR.DISABLED", "jar", "a/b.jar",
                           "a\\b.jar", "..", ""})
        EXPECT_FALSE(is_mod_file_name(no)) << no;
    // The limit is 200 bytes: 196 x plus the four bytes of .jar makes 200 and passes, while 197
    // makes 201 and fails.
    EXPECT_FALSE(is_mod_file_name(std::string(197, 'x') + ".jar"));  // 201 bytes
    EXPECT_TRUE(is_mod_file_name(std::string(196, 'x') + ".jar"));
}

// Case folding reaches non-ASCII letters, a trailing .disabled is dropped from the key, and a byte
// that is not valid UTF-8 is replaced rather than failing.
TEST(SortKey, LowerCasesBeyondAscii) {
    EXPECT_EQ(sort_key("\xC3\x84" "BC.jar.disabled"), "\xC3\xA4" "bc.jar");     // A-umlaut
    EXPECT_EQ(sort_key("\xD0\x96.jar"), "\xD0\xB6.jar");                      // Cyrillic Zhe
    EXPECT_EQ(sort_key("bad\xFF.jar"), "bad\xEF\xBF\xBD.jar");                 // a stray byte
}

// Only four of the entries in mods are listed: README.txt fails the name rule, .jar has no stem,
// x.jar is a directory and link.jar is a symlink. Index and group keys carry no .disabled, so
// A.jar's entry and group reach A.jar.disabled.
TEST_F(ModsTest, ListsModFilesJoinedWithIndexAndGroupsSortedStably) {
    put("mods/b.jar", "12345");
    put("mods/A.jar.disabled");
    put("mods/c.jar");
    put("mods/a.jar");
    put("mods/README.txt");
    put("mods/.jar");
    fs::create_directories(mods() / "x.jar");
    fs::create_symlink(game() / "mods" / "c.jar", mods() / "link.jar");
    write_mods_index(root(), id, {{"b.jar", {"P", "Bee", "https://i/b.png", true}}, {"A.jar", {"Q", "Ay", {}, false}}});
    set_content_group(root(), id, {"A.jar"}, "G");

    auto list = scan_mods(root(), id);
    // The four are a.jar, A.jar.disabled, b.jar and c.jar.
    ASSERT_EQ(list.size(), 4u);
    // a.jar and A.jar.disabled sort as equals and keep directory order.
    auto names = files_of(list);
    // The keys are a.jar, a.jar, b.jar and c.jar. The first two tie, so only their set is checked,
    // while b.jar and c.jar must hold the last two places.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), (std::vector<std::string>{"b.jar", "c.jar"}));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2),
              (std::set<std::string>{"A.jar.disabled", "a.jar"}));

    // b.jar's five bytes give size 5, and it has no group because only A.jar was grouped.
    EXPECT_EQ(list[2].to_json().dump(),
              R"({"file":"b.jar","enabled":true,"size":5,"title":"Bee","project_id":"P","icon":"https://i/b.png",)"
              R"("manual":true,"group":null})");
    // Whichever of the tied pair is not a.jar is the disabled one.
    const auto& disabled = list[0].file == "a.jar" ? list[1] : list[0];
    EXPECT_FALSE(disabled.enabled);
    EXPECT_EQ(disabled.title, "Ay");
    EXPECT_EQ(disabled.group, "G");
    // Fields missing from the index serialize as null and manual as false. c.jar was written by
    // put with no contents and still has size 1.
    EXPECT_EQ(list[3].to_json().dump(),
              R"({"file":"c.jar","enabled":true,"size":1,"title":null,"project_id":null,"icon":null,)"
              R"("manual":false,"group":null})");
}

// A missing mods folder and an unknown instance both give an empty list, while an id with path
// parts is refused with an error.
TEST_F(ModsTest, ListingWithoutAModsFolderIsEmptyAndABadIdFails) {
    EXPECT_TRUE(scan_mods(root(), id).empty());
    EXPECT_TRUE(scan_mods(root(), "no-such-instance").empty());
    EXPECT_EQ(error_of([&] { scan_mods(root(), "../x"); }), "bad instance id");
}

// Toggling renames between name and name.disabled in the same folder and keeps the bytes. Asking
// for the state a file already has does nothing and raises no error.
TEST_F(ModsTest, TogglingRenamesInPlaceAndKeepsTheStores) {
    put("mods/a.jar", "A");
    set_content_group(root(), id, {"a.jar"}, "G");
    set_mod_enabled(root(), id, "a.jar", true);  // already enabled: nothing
    EXPECT_TRUE(fs::exists(mods() / "a.jar"));
    set_mod_enabled(root(), id, "a.jar", false);
    EXPECT_FALSE(fs::exists(mods() / "a.jar"));
    EXPECT_EQ(read_text(mods() / "a.jar.disabled"), "A");
    set_mod_enabled(root(), id, "a.jar.disabled", false);  // already disabled: nothing
    // The group set on a.jar still shows while the file is a.jar.disabled, because both forms
    // share one key.
    EXPECT_EQ(scan_mods(root(), id).at(0).group, "G");
    set_mod_enabled(root(), id, "a.jar.disabled", true);
    EXPECT_EQ(read_text(mods() / "a.jar"), "A");
}

// With both forms present, either rename would overwrite the other file. So both directions fail
// with a message naming the file in the way, and both files keep their bytes.
TEST_F(ModsTest, TogglingNeverReplacesTheOtherForm) {
    put("mods/x.jar", "enabled");
    put("mods/x.jar.disabled", "disabled");
    EXPECT_EQ(error_of([&] { set_mod_enabled(root(), id, "x.jar", false); }),
              "a file named x.jar.disabled already exists");
    EXPECT_EQ(error_of([&] { set_mod_enabled(root(), id, "x.jar.disabled", true); }),
              "a file named x.jar already exists");
    EXPECT_EQ(read_text(mods() / "x.jar"), "enabled");
    EXPECT_EQ(read_text(mods() / "x.jar.disabled"), "disabled");
}

// Each case goes through both set_mod_enabled and delete_mod, and both must give the same error. A
// bad id, a path leaving the folder or a name failing the mod rule gives "bad mod reference". A
// valid name that is not a regular file (absent, a directory or a symlink) gives "mod file not
// found".
TEST_F(ModsTest, BadReferencesReachNothing) {
    put("mods/a.jar");
    put("outside.jar");
    fs::create_directories(mods() / "dir.jar");
    fs::create_symlink(game() / "outside.jar", mods() / "link.jar");
    struct Case {
        std::string id, file, error;
    };
    for (const auto& c : std::vector<Case>{{"bad/id", "a.jar", "bad mod reference"},
                                           {std::string(id), "../outside.jar", "bad mod reference"},
                                           {std::string(id), "a.txt", "bad mod reference"},
                                           {std::string(id), "none.jar", "mod file not found"},
                                           {std::string(id), "dir.jar", "mod file not found"},
                                           {std::string(id), "link.jar", "mod file not found"}}) {
        EXPECT_EQ(error_of([&] { set_mod_enabled(root(), c.id, c.file, false); }), c.error) << c.file;
        EXPECT_EQ(error_of([&] { delete_mod(root(), c.id, c.file); }), c.error) << c.file;
    }
    // Neither the file reached through ../ nor the symlink was renamed or removed.
    EXPECT_TRUE(fs::exists(game() / "outside.jar"));
    EXPECT_TRUE(fs::is_symlink(mods() / "link.jar"));
}

// Here mods itself is a symlink to a folder outside the instance. A file inside it is reported as
// not found and survives.
TEST_F(ModsTest, AModsFolderLinkedOutOfTheInstanceIsNotTouched) {
    write_text(home() / "elsewhere" / "a.jar", "A");
    fs::create_directory_symlink(home() / "elsewhere", mods());
    EXPECT_EQ(error_of([&] { delete_mod(root(), id, "a.jar"); }), "mod file not found");
    EXPECT_TRUE(fs::exists(home() / "elsewhere" / "a.jar"));
}

// a.jar and a.jar.disabled share the key a.jar. Deleting the disabled file therefore removes that
// key's index entry and group, even though a.jar remains.
TEST_F(ModsTest, RemovingADisabledModDropsTheEntryAndGroupOfItsKey) {
    put("mods/a.jar");
    put("mods/a.jar.disabled");
    put("mods/b.jar");
    write_mods_index(root(), id, {{"a.jar", {"P", "A", {}, true}}, {"b.jar", {"Q", "B", {}, false}}});
    set_content_group(root(), id, {"a.jar", "b.jar"}, "G");

    delete_mod(root(), id, "a.jar.disabled");
    EXPECT_FALSE(fs::exists(mods() / "a.jar.disabled"));
    // The index is rewritten as compact JSON holding b.jar's entry alone, with its missing icon
    // written as null.
    EXPECT_EQ(read_text(mods_index_path(root(), id)), R"({"b.jar":{"project_id":"Q","title":"B","icon":null,"manual":false}})");
    EXPECT_EQ(read_groups(root(), id), (GroupMap{{"b.jar", "G"}}));
    auto list = scan_mods(root(), id);
    ASSERT_EQ(list.size(), 2u);
    // list[0] is a.jar by sort order, now without a title.
    EXPECT_EQ(list[0].title, std::nullopt);  // a.jar lost its entry too
}

}  // namespace
}  // namespace qm::content
