/*
 * Checks the list of files a pack install could not fetch. write_missing stores ManualFile records
 * as compact JSON beside an instance, and load_missing reads them back, dropping those now present
 * in their content folder and rewriting the file. dismiss_missing removes entries by exact name.
 * The fixture creates the game folder of instance "inst" first, so writes have a place to go. The
 * last test shows content::list_content listing missing entries after the real files.
 */
#include "core/modpack/missing.hpp"

#include <gtest/gtest.h>

#include "core/content/content.hpp"
#include "core/store/paths.hpp"
#include "support/temp_dir.hpp"

namespace qm::modpack {
namespace {

using test::read_text;
using test::write_text;

// Every test works on the one instance "inst". file() is the JSON list's path, and game() is the
// folder whose contents decide which entries are still missing.
class MissingTest : public test::DataDirTest {
protected:
    static constexpr std::string_view id = "inst";
    MissingTest() { fs::create_directories(game()); }
    fs::path game() const { return store::instance_game_dir(root(), id); }
    fs::path file() const { return store::missing_json_path(root(), id); }
};

TEST_F(MissingTest, WrittenCompactlyAndRemovedWhenEmpty) {
    // The two entries share a name but differ in folder and project id, and both are kept. The
    // stored form is compact, with fields in name, project_id, folder order.
    write_missing(root(), id, {{"a.jar", 42, "mods"}, {"a.jar", 7, "resourcepacks"}});
    EXPECT_EQ(
        read_text(file()),
        R"([{"name":"a.jar","project_id":42,"folder":"mods"},{"name":"a.jar","project_id":7,"folder":"resourcepacks"}])");
    EXPECT_EQ(load_missing(root(), id).size(), 2u);
    // An empty list deletes the file rather than writing an empty array.
    write_missing(root(), id, {});
    EXPECT_FALSE(fs::exists(file()));
    write_missing(root(), "gone", {{"a.jar", 1, "mods"}});  // no instance folder: swallowed
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "gone")));
}

TEST_F(MissingTest, FilesPutInPlaceLeaveTheList) {
    const std::vector<ManualFile> list{{"in.jar", 1, "mods"},          {"off.zip", 2, "resourcepacks"},
                                       {"still.jar", 3, "mods"},       {"../x.jar", 4, "mods"},
                                       {"outside.jar", 5, "../../.."}, {"d.zip", 6, "datapacks"}};
    write_missing(root(), id, list);
    // These are written where "../x.jar" and "outside.jar" with folder "../../.." would point if
    // their paths were followed. The entries stay listed, so such paths are not resolved out of
    // the game folder.
    write_text(game() / "../../../outside.jar", "x");  // a folder outside the four is never looked at
    write_text(game() / "x.jar", "x");
    EXPECT_EQ(load_missing(root(), id), list);

    write_text(game() / "mods" / "in.jar", "x");
    // A file with the ".disabled" suffix counts as present for off.zip.
    write_text(game() / "resourcepacks" / "off.zip.disabled", "x");
    fs::create_directories(game() / "datapacks" / "d.zip");  // any kind of entry counts
    // What is left is still.jar (not yet written) and the two climbing entries, which can never be
    // satisfied. Loading also rewrote the stored file to this shorter list.
    const std::vector<ManualFile> left{list[2], list[3], list[4]};
    EXPECT_EQ(load_missing(root(), id), left);
    EXPECT_EQ(read_text(file()), manual_files_to_json(left));

    // With still.jar present, the climbing entries go only by dismissal, and emptying the list
    // removes the file.
    write_text(game() / "mods" / "still.jar", "x");
    dismiss_missing(root(), id, "../x.jar");
    dismiss_missing(root(), id, "outside.jar");
    EXPECT_FALSE(fs::exists(file()));  // the last one gone
}

TEST_F(MissingTest, DismissalAndBadFiles) {
    write_missing(root(), id, {{"a.jar", 1, "mods"}, {"b.jar", 2, "mods"}, {"a.jar", 3, "resourcepacks"}});
    dismiss_missing(root(), id, "A.jar");  // exact names only: rewritten unchanged
    EXPECT_EQ(load_missing(root(), id).size(), 3u);
    // Dismissal matches the name in every folder, so both a.jar entries (ids 1 and 3) go.
    dismiss_missing(root(), id, "a.jar");
    EXPECT_EQ(load_missing(root(), id), (std::vector<ManualFile>{{"b.jar", 2, "mods"}}));

    dismiss_missing(root(), "../inst", "b.jar");  // a bad id changes nothing
    EXPECT_EQ(load_missing(root(), "../inst").size(), 0u);
    // The real instance's list was not touched by the bad id.
    EXPECT_TRUE(fs::exists(file()));

    // An unterminated array, a negative project id, trailing text and an empty array each load as
    // nothing and leave the file as written. Any dismissal then deletes it.
    for (const char* bad : {"[", R"([{"name":"a.jar","project_id":-1,"folder":"mods"}])", "[] x", "[]"}) {
        write_text(file(), bad);
        EXPECT_TRUE(load_missing(root(), id).empty()) << bad;
        EXPECT_EQ(read_text(file()), bad);  // left in place
        dismiss_missing(root(), id, "x");
        EXPECT_FALSE(fs::exists(file())) << bad;
    }
}

TEST_F(MissingTest, ListedAfterTheContentAndDroppedOnceThere) {
    write_text(game() / "mods" / "z.jar", "x");
    write_missing(root(), id,
                  {{"Pack.jar.jar", 10, "mods"},
                   {"s.zip", 11, "shaderpacks"},
                   {"r.zip", 12, "resourcepacks"},
                   {"d.zip", 13, "datapacks"}});
    // The real z.jar comes first, then the missing entries in the order written. A missing entry
    // has enabled false, size 0, missing true and its CurseForge id in cf_id, with "Pack.jar.jar"
    // titled "Pack". The datapacks entry lists with kind mod and its file name as title.
    auto listed = content::list_content(root(), id);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].file, "z.jar");
    EXPECT_EQ(json::dump_compact(listed[1].to_json()),
              R"({"kind":"mod","file":"Pack.jar.jar","world":null,"enabled":false,"size":0,"title":"Pack",)"
              R"("project_id":null,"icon":null,"manual":false,"group":null,"missing":true,"cf_id":10})");
    EXPECT_EQ(listed[2].kind, "shader");
    EXPECT_EQ(listed[3].kind, "resourcepack");
    EXPECT_EQ(listed[4].kind, "mod");
    EXPECT_EQ(listed[4].title, "d.zip");

    // Once s.zip exists it lists as real content right after z.jar, and its missing entry is
    // dropped from the stored list, leaving three.
    write_text(game() / "shaderpacks" / "s.zip", "x");
    listed = content::list_content(root(), id);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_FALSE(listed[1].missing);  // the shader pack itself
    EXPECT_EQ(listed[1].file, "s.zip");
    EXPECT_EQ(load_missing(root(), id).size(), 3u);
}

}  // namespace
}  // namespace qm::modpack
