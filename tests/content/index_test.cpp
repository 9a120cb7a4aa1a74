/*
 * Tests the two per-instance stores, the mods index and the groups map, along with the content-key
 * and group-name rules they follow. Each test changes a store through write_mods_index,
 * update_mods_index, set_content_group or the remove functions, then checks the raw file text or
 * the map read back, so the expected strings fix the on-disk format. Damaged files read as empty,
 * and writes need an existing instance folder. A file that does not read is copied aside before it
 * is replaced, and a store path that cannot be read at all stops the write.
 */
#include "core/content/index.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "content_test_util.hpp"
#include "support/error_text.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::read_text;
using test::write_text;

// The fixture adds nothing of its own; root(), id and instance() come from the base class and
// point at a prepared instance.
class IndexTest : public test::InstanceContentTest {};

// Only an exact lowercase ".disabled" is cut, and only once. A name that is just ".disabled"
// becomes the empty key, while "disabled" without the dot stays as it is.
TEST(ContentKey, CutsOneCaseSensitiveDisabledSuffix) {
    EXPECT_EQ(strip_disabled("Foo.jar.disabled"), "Foo.jar");
    EXPECT_EQ(strip_disabled("a.jar.disabled.disabled"), "a.jar.disabled");
    EXPECT_EQ(strip_disabled("Foo.JAR.DISABLED"), "Foo.JAR.DISABLED");
    EXPECT_EQ(strip_disabled(".disabled"), "");
    EXPECT_EQ(strip_disabled("disabled"), "disabled");
}

// "A.jar" is written before "b.jar" because uppercase letters sort before lowercase. Every field
// is written, even a null icon or a false manual flag.
TEST_F(IndexTest, ModIndexRoundTripsCompactInKeyOrder) {
    ModIndex index{{"b.jar", {"P2", "B", std::nullopt, false}}, {"A.jar", {"cf:12", "A", "https://i/a.png", true}}};
    write_mods_index(root(), id, index);
    EXPECT_EQ(read_text(mods_index_path(root(), id)),
              R"({"A.jar":{"project_id":"cf:12","title":"A","icon":"https://i/a.png","manual":true},)"
              R"("b.jar":{"project_id":"P2","title":"B","icon":null,"manual":false}})");
    // Reading back gives an equal map, so the icon and the manual flag survive the round trip.
    EXPECT_EQ(read_mods_index(root(), id), index);

    // An empty index is still written as "{}". The groups store instead deletes its file when it
    // empties.
    write_mods_index(root(), id, {});
    EXPECT_EQ(read_text(mods_index_path(root(), id)), "{}");
}

// Each text is rejected as a whole, so one bad entry empties the whole index. The cases are a
// missing title, text after the object, bytes before it, an array, an empty file and a numeric
// project id.
TEST_F(IndexTest, DamagedStoresReadAsEmpty) {
    for (const char* text : {R"({"a.jar":{"project_id":"p"}})",               // an entry without title
                             R"({"a.jar":{"project_id":"p","title":"t"}} x)",  // trailing text
                             "\xEF\xBB\xBF{}", "[]", "", R"({"a.jar":{"project_id":1,"title":"t"}})"}) {
        write_text(mods_index_path(root(), id), text);
        EXPECT_TRUE(read_mods_index(root(), id).empty()) << text;
    }
    // Group values must be strings; a single number makes the whole map read as empty.
    write_text(groups_path(root(), id), R"({"a.jar":1})");
    EXPECT_TRUE(read_groups(root(), id).empty());
    // An instance with no folder reads as an empty index, not as an error.
    EXPECT_TRUE(read_mods_index(root(), "other").empty());  // no folder at all

    // Unknown keys are skipped; absent optional keys take their defaults.
    write_text(mods_index_path(root(), id), R"({"a.jar":{"project_id":"p","title":"t","extra":[1]}})");
    // The unknown "extra" key is ignored, the icon defaults to null and manual defaults to false.
    EXPECT_EQ(read_mods_index(root(), id), (ModIndex{{"a.jar", {"p", "t", std::nullopt, false}}}));
}

// error_of yields "no error" when nothing is thrown, so these two lines assert that a throw
// happened. The failed writes must not create the instance folder.
TEST_F(IndexTest, WritesFailWithoutTheInstanceFolderAndLeaveNothing) {
    EXPECT_NE(error_of([&] { write_mods_index(root(), "gone", {}); }), "no error");
    EXPECT_NE(error_of([&] { write_groups(root(), "gone", {{"a", "b"}}); }), "no error");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "gone")));
    // An empty group map means deleting the file, so with nothing there this call succeeds even
    // without the folder.
    write_groups(root(), "gone", {});  // deleting a file that is not there is no error
}

// Forty two-byte characters are 80 bytes and still pass, and the forty-first character fails, so
// the limit counts characters, not bytes.
TEST(GroupName, IsTrimmedAndCountedInCharacters) {
    std::string forty, forty_one;
    for (int i = 0; i < 40; ++i) forty += "\xC3\xA4";  // a-umlaut
    forty_one = forty + "\xC3\xA4";
    EXPECT_EQ(validate_group_name(forty), forty);
    EXPECT_EQ(validate_group_name("  Tools  "), "Tools");
    EXPECT_EQ(validate_group_name("\tTools\n"), "Tools");
    EXPECT_EQ(validate_group_name("\xE3\x80\x80X\xC2\xA0"), "X");  // Unicode white space
    // Empty and all-space names fail, and so do names with a character such as a tab or newline
    // inside them, because only the ends are trimmed.
    for (const std::string& bad : {forty_one, std::string(), std::string("   "), std::string("a\tb"),
                                   std::string("a\nb"), std::string("a\xC2\x85" "b")})
        EXPECT_EQ(error_of([&] { validate_group_name(bad); }), "invalid group name (1 to 40 characters)") << bad;
}

TEST_F(IndexTest, SetContentGroupKeysByContentKey) {
    // The group is keyed by the content key, so "Foo.jar.disabled" is stored as "Foo.jar", and "
    // Tools " is trimmed.
    set_content_group(root(), id, {"Foo.jar.disabled", "pack.zip"}, " Tools ");
    EXPECT_EQ(read_text(groups_path(root(), id)), R"({"Foo.jar":"Tools","pack.zip":"Tools"})");

    // "nothing.jar" gets an entry although no such file was created.
    set_content_group(root(), id, {"Foo.jar", "nothing.jar"}, "Other");
    EXPECT_EQ(read_groups(root(), id), (GroupMap{{"Foo.jar", "Other"}, {"nothing.jar", "Other"}, {"pack.zip", "Tools"}}));

    set_content_group(root(), id, {}, std::nullopt);  // rewrites unchanged
    EXPECT_EQ(read_groups(root(), id).size(), 3u);

    // A nullopt group removes the listed keys and ignores names never stored, such as "never.zip".
    // The emptied map deletes the file.
    set_content_group(root(), id, {"Foo.jar.disabled", "nothing.jar", "pack.zip", "never.zip"}, std::nullopt);
    EXPECT_FALSE(fs::exists(groups_path(root(), id)));  // the last file left its group
}

// After each failing case the stored text is compared byte for byte. This proves that the id,
// every file reference and the group name are all checked before anything is written.
TEST_F(IndexTest, SetContentGroupChecksEverythingBeforeWriting) {
    set_content_group(root(), id, {"a.jar"}, "Keep");
    const std::string before = read_text(groups_path(root(), id));
    std::vector<std::string> too_many(5001, "a.jar");
    struct Case {
        std::string id;
        std::vector<std::string> files;
        std::optional<std::string> group;
        const char* error;
    };
    // The failing inputs are 5001 references, a 201-character name, "..", a path with a slash or a
    // backslash, a bad id and a blank group.
    for (const auto& c : std::vector<Case>{
             {"bad id", {"a.jar"}, "G", "bad instance id"},
             {std::string(id), too_many, "G", "bad file reference"},
             {std::string(id), {"a.jar", std::string(201, 'x')}, "G", "bad file reference"},
             {std::string(id), {".."}, std::nullopt, "bad file reference"},
             {std::string(id), {"mods/a.jar"}, "G", "bad file reference"},
             {std::string(id), {"a\\b.jar"}, "G", "bad file reference"},
             {std::string(id), {"a.jar"}, " ", "invalid group name (1 to 40 characters)"},
         }) {
        EXPECT_EQ(error_of([&] { set_content_group(root(), c.id, c.files, c.group); }), c.error);
        EXPECT_EQ(read_text(groups_path(root(), id)), before);
    }
}

// Removing a key that is not there leaves both stores as they were.
TEST_F(IndexTest, RemovingEntriesWritesOnlyWhenOneWasThere) {
    write_mods_index(root(), id, {{"a.jar", {"p", "t", std::nullopt, true}}});
    set_content_group(root(), id, {"a.jar"}, "G");
    remove_index_entry(root(), id, "b.jar");
    remove_group_entry(root(), id, "b.jar");
    EXPECT_EQ(read_mods_index(root(), id).size(), 1u);
    // The disabled name maps to "a.jar" and removes it. The index is rewritten as "{}", while the
    // emptied groups file is deleted.
    remove_index_entry(root(), id, "a.jar.disabled");
    remove_group_entry(root(), id, "a.jar.disabled");
    EXPECT_EQ(read_text(mods_index_path(root(), id)), "{}");
    EXPECT_FALSE(fs::exists(groups_path(root(), id)));
}

// Forty threads each add a distinct group and a distinct index entry to one instance. If
// read-modify-write were not serialized, one writer could overwrite another's result, and fewer
// than forty entries would remain.
TEST_F(IndexTest, ConcurrentChangesOfOneInstanceLoseNothing) {
    constexpr int writers = 40;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            const std::string file = "f" + std::to_string(i) + ".jar";
            set_content_group(root(), id, {file}, "G" + std::to_string(i));
            update_mods_index(root(), id, [&](ModIndex& index) {
                index[file] = {"p" + std::to_string(i), "t", std::nullopt, false};
                return true;
            });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_groups(root(), id).size(), std::size_t{writers});
    EXPECT_EQ(read_mods_index(root(), id).size(), std::size_t{writers});
}

// A repeated key counts as unreadable, just like the truncated groups text.
TEST_F(IndexTest, AStoreThatDoesNotReadIsKeptBeforeItIsReplaced) {
    const std::string repeated = R"({"a.jar":{"project_id":"p","title":"t"},"a.jar":{"project_id":"q","title":"u"}})";
    write_text(mods_index_path(root(), id), repeated);
    write_text(groups_path(root(), id), R"({"a.jar":"G")");  // cut short
    // A remove that changes nothing writes nothing, so no ".unreadable" copy appears yet.
    remove_index_entry(root(), id, "b.jar");  // nothing to remove: nothing written
    EXPECT_FALSE(fs::exists(instance() / "mods.json.unreadable"));

    update_mods_index(root(), id, [](ModIndex& index) {
        index["b.jar"] = {"p", "t", std::nullopt, false};
        return true;
    });
    set_content_group(root(), id, {"b.jar"}, "H");
    // The first real change copies the unreadable original to "<name>.unreadable". The new store
    // starts empty and keeps nothing of the old one.
    EXPECT_EQ(read_text(instance() / "mods.json.unreadable"), repeated);
    EXPECT_EQ(read_text(instance() / "groups.json.unreadable"), R"({"a.jar":"G")");
    EXPECT_EQ(read_groups(root(), id), (GroupMap{{"b.jar", "H"}}));

    // A store that cannot be read at all is never replaced.
    fs::remove(groups_path(root(), id));
    // A directory at the store path makes the write throw, and the directory is left in place.
    fs::create_directory(groups_path(root(), id));
    EXPECT_NE(error_of([&] { set_content_group(root(), id, {"c.jar"}, "G"); }), "no error");
    EXPECT_TRUE(fs::is_directory(groups_path(root(), id)));
}

}  // namespace
}  // namespace qm::content
