/*
 * Tests add_files, which copies dropped files into an instance, and the helpers behind it: sorting
 * a zip by its entries, reading entry names and renaming without replacing. DropTest writes
 * dropped files into a separate temporary desk folder and saves the instance's loader first. One
 * test checks that a file swapped for a FIFO after its check is never opened for reading. For
 * that, the program defines its own open() at the bottom; it calls before_open and then the next
 * open found through dlsym. The test sets after_drop_check to make the swap either at once or at
 * the next open of that path.
 */
#include "core/content/drop.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <future>
#include <mutex>
#include <optional>

#include "content_test_util.hpp"
#include "core/content/files.hpp"
#include "core/platform/process.hpp"
#include "core/store/instance.hpp"
#include "support/error_text.hpp"
#include "support/game_mirror.hpp"
#include "support/process_util.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::read_text;
using test::write_text;
using test::zip_bytes;

// Puts a FIFO where the file at `path` was (the file itself is kept beside it
// as "<path>.checked").
void swap_for_fifo(const char* path) {
    const std::string kept = std::string(path) + ".checked";
    // Moving rather than deleting keeps the original bytes beside the FIFO; the ASSERTs return
    // from this function on failure.
    ASSERT_EQ(::rename(path, kept.c_str()), 0);
    ASSERT_EQ(::mkfifo(path, 0600), 0);
}

// add_files runs on another thread through std::async, and every open() in the program reads this
// state, so it is only touched under this lock.
std::mutex swap_mutex;
std::optional<std::string> swap_path;  // swapped for a FIFO at its next open() by name

void swap_at_next_open(const std::optional<fs::path>& path) {
    std::lock_guard guard(swap_mutex);
    // Passing nullopt disarms the pending swap.
    swap_path = path ? std::optional<std::string>(path->string()) : std::nullopt;
}

// Every open() by name in this test program, ours and the libraries' (the C++
// library's file copy, the archive reader), passes here first.
void before_open(const char* path) {
    std::lock_guard guard(swap_mutex);
    // Only an exact string match triggers, and the path is cleared before the swap, so each arming
    // swaps at most once.
    if (!swap_path || *swap_path != path) return;
    swap_path.reset();
    swap_for_fifo(path);
}

class DropTest : public test::InstanceContentTest {
protected:
    test::TempDir desk;  // where the dropped files come from

    // The loader decides what is accepted; with vanilla, mods are skipped.
    void instance_with(store::Loader loader) {
        store::save_instance(root(), {.id = std::string(id), .name = "Inst", .mc_version = "1.21.1", .loader = loader});
    }
    std::string drop_file(const std::string& name, const std::string& bytes = "x") {
        write_text(desk / name, bytes);
        return (desk / name).string();
    }
    std::string drop_zip(const std::string& name, const std::vector<std::string>& entries) {
        std::vector<std::pair<std::string, std::string>> members;
        // Every entry gets the same one-byte content; only the names matter to the classification.
        for (const auto& e : entries) members.emplace_back(e, "x");
        return drop_file(name, zip_bytes(members));
    }
    static std::string answer(const AddFilesResult& r) { return json::dump_compact(r.to_json()); }
};

TEST_F(DropTest, ZipsGoWhereTheirEntriesSay) {
    instance_with(store::Loader::fabric);
    world("Old");
    world("New");
    // Backdating Old's level.dat makes New the most recently played world, and a dropped data pack
    // lands there.
    fs::last_write_time(game() / "saves/Old/level.dat", fs::file_time_type::clock::now() - std::chrono::hours(2));
    struct Case {
        std::vector<std::string> entries;
        const char* kind;  // nullptr: not a pack
    };
    // Only top-level names count, and case matters: pack.mcmeta with data/ alone is a data pack,
    // adding assets/ makes it a resource pack, and any shaders/ entry makes a shader; nested or
    // capitalised names are not packs.
    const std::vector<Case> cases{
        {{"pack.mcmeta", "data/x/y.json"}, "datapack"},
        {{"pack.mcmeta", "data/x/y.json", "assets/a.png"}, "resourcepack"},
        {{"pack.mcmeta"}, "resourcepack"},
        {{"shaders/"}, "shader"},
        {{"pack.mcmeta", "assets/a.png", "shaders/x.fsh"}, "shader"},
        {{"MyPack/pack.mcmeta", "MyPack/assets/a.png"}, nullptr},
        {{"Pack.mcmeta", "Shaders/x"}, nullptr},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "p" + std::to_string(i) + ".zip";
        auto result = add_files(root(), id, {drop_zip(name, cases[i].entries)});
        if (!cases[i].kind) {
            EXPECT_EQ(answer(result), R"({"added":[],"skipped":[[")" + name +
                                          R"(","not a resource pack, shader or data pack"]]})");
            continue;
        }
        ASSERT_EQ(result.added.size(), 1u) << name;
        EXPECT_EQ(result.added[0].kind, cases[i].kind) << name;
        // The folder for the reported kind and world, so the copied bytes can be compared with the
        // source.
        const fs::path folder = content_folder(root(), id, cases[i].kind, result.added[0].world);
        EXPECT_EQ(read_text(folder / name), read_text(desk / name));
    }
    auto datapack = add_files(root(), id, {drop_zip("d.zip", {"pack.mcmeta", "data/a"})});
    EXPECT_EQ(answer(datapack), R"({"added":[{"name":"d.zip","kind":"datapack","world":"New"}],"skipped":[]})");

    // Starting with the zip signature is not enough; an unreadable archive gives no kind.
    EXPECT_EQ(classify_pack_entries(zip_entry_names(drop_file("bad.zip", "PK\x03\x04 not really"), 10)), std::nullopt);
    // The second argument caps how many names are read, so three entries give two.
    EXPECT_EQ(zip_entry_names(drop_zip("many.zip", {"a", "b", "c"}), 2), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DropTest, EveryFileGetsItsSkipReason) {
    instance_with(store::Loader::vanilla);
    put("resourcepacks/here.zip");
    put("resourcepacks/off.zip.disabled");
    fs::create_directories(desk / "folder.jar");
    const std::string big = drop_file("big.zip");
    // Resizing makes a sparse file one byte over the limit without writing its bytes.
    fs::resize_file(big, max_dropped_bytes + 1);  // sparse
    const std::string limit = drop_file("limit.jar");
    fs::resize_file(limit, max_dropped_bytes);
    // 197 characters plus ".jar" give a 201-character name; the expected answer skips it as "not a
    // file" even though it is written before add_files runs.
    const std::string long_name = std::string(197, 'n') + ".jar";
    std::vector<std::string> paths{
        (desk / "folder.jar").string(),
        "relative.jar",
        (desk / "none.jar").string(),
        (desk / long_name).string(),
        big,
        limit,  // exactly 1 GiB passes the size test
        drop_file("MyMod.JAR"),
        drop_file("notes.txt"),
        drop_file(".jar"),
        drop_file("old.jar.disabled"),
        drop_zip("data.zip", {"pack.mcmeta", "data/x"}),
        drop_zip("here.zip", {"pack.mcmeta"}),
        drop_zip("off.zip", {"pack.mcmeta"}),
        drop_zip("fine.zip", {"pack.mcmeta"}),
        (desk / "").string(),
    };
    write_text(desk / long_name, "x");
    // Skips come in input order; the loader check comes before the type check, and here.zip and
    // off.zip clash with packs already present, enabled or not.
    EXPECT_EQ(answer(add_files(root(), id, paths)),
              R"({"added":[{"name":"fine.zip","kind":"resourcepack","world":null}],"skipped":[)"
              R"(["folder.jar","not a file"],["relative.jar","not a file"],["none.jar","not a file"],)"
              R"([")" + long_name + R"(","not a file"],["big.zip","too large"],)"
              R"(["limit.jar","Vanilla loads no mods"],["MyMod.JAR","Vanilla loads no mods"],)"
              R"(["notes.txt","unsupported file type"],[".jar","unsupported file type"],)"
              R"(["old.jar.disabled","unsupported file type"],["data.zip","create a world first"],)"
              R"(["here.zip","already there"],["off.zip","already there"],["","not a file"]]})");
}

TEST_F(DropTest, ModsAreCopiedUnderTheirOwnNameAndOnlyFiftyAreTaken) {
    instance_with(store::Loader::fabric);
    put("mods/x.jar.disabled", "old");
    std::vector<std::string> paths{drop_file("MyMod.JAR", "mine"), drop_file("x.jar", "new")};
    // 51 paths in all; only the first fifty are taken, so m48 gets neither a copy nor a skip
    // entry, and x.jar is skipped because x.jar.disabled exists.
    for (int i = 0; i < 49; ++i) paths.push_back(drop_file("m" + std::to_string(i) + ".jar"));
    auto result = add_files(root(), id, paths);
    EXPECT_EQ(result.added.size(), 49u);  // MyMod.JAR and m0 to m47
    EXPECT_EQ(result.skipped, (std::vector<std::pair<std::string, std::string>>{{"x.jar", "already there"}}));
    EXPECT_FALSE(fs::exists(game() / "mods" / "m48.jar"));
    EXPECT_EQ(read_text(game() / "mods" / "MyMod.JAR"), "mine");
    EXPECT_EQ(read_text(game() / "mods" / "x.jar.disabled"), "old");
    // No ".part" file is left behind after the copies.
    for (const auto& e : fs::directory_iterator(game() / "mods")) EXPECT_FALSE(e.path().string().ends_with(".part"));

    EXPECT_EQ(error_of([&] { add_files(root(), "nobody", {}); }).rfind("instance not found", 0), 0u);
}

TEST_F(DropTest, AFifoPutInPlaceAfterTheCheckIsNeverOpened) {
    instance_with(store::Loader::fabric);
    // Two moments for the swap: right after the check, and at the next open
    // of the path by name, where a reader that checks the path with a stat
    // of its own (a library's file copy or archive reader) would open it.
    for (const bool at_next_open : {false, true}) {
        SCOPED_TRACE(at_next_open ? "at the next open" : "after the check");
        const std::string zip_name = at_next_open ? "next.zip" : "checked.zip";
        const std::string jar_name = at_next_open ? "next.jar" : "checked.jar";
        const std::vector<std::string> paths{drop_zip(zip_name, {"pack.mcmeta"}), drop_file(jar_name, "mine")};
        const std::string zip = read_text(paths[0]);
        // add_files calls this after checking each path, so the swap either happens right there or
        // waits for the next open by name.
        after_drop_check = [&](const fs::path& path) {
            if (at_next_open) {
                swap_at_next_open(path);
            } else {
                swap_for_fifo(path.c_str());
            }
        };
        // The destructor clears both hooks even when an ASSERT leaves the loop early.
        struct Reset {
            ~Reset() {
                after_drop_check = nullptr;
                swap_at_next_open(std::nullopt);
            }
        } reset;
        // Run apart so this thread can act as the FIFO's writer while the command runs.
        auto command = std::async(std::launch::async, [&] { return add_files(root(), id, paths); });
        // A FIFO that has a reader is the fault; a writer coming and going then
        // lets that reader on, so the command ends either way.
        bool fifo_read = false;
        ASSERT_TRUE(test::eventually([&] {
            for (const auto& path : paths) {
                // A non-blocking write-only open of a FIFO succeeds only while some reader has it
                // open, so success on a FIFO means add_files opened one; closing the writer at
                // scope end lets that reader finish.
                platform::UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                struct stat st {};
                if (writer && ::fstat(writer.get(), &st) == 0 && S_ISFIFO(st.st_mode)) fifo_read = true;
            }
            // Keep probing until the command has finished.
            return command.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        EXPECT_FALSE(fifo_read);
        std::string got;
        try {
            got = answer(command.get());
        } catch (const std::exception& e) {
            got = "error: " + error_text(e);
        }
        // Both files are still added with the bytes that were checked, though a FIFO now sits at
        // each path.
        EXPECT_EQ(got, R"({"added":[{"name":")" + zip_name + R"(","kind":"resourcepack","world":null},{"name":")" +
                           jar_name + R"(","kind":"mod","world":null}],"skipped":[]})");
        // "(none)" marks a copy that never appeared.
        const auto copied = [](const fs::path& path) { return fs::exists(path) ? read_text(path) : "(none)"; };
        EXPECT_EQ(copied(game() / "mods" / jar_name), "mine");
        EXPECT_EQ(copied(game() / "resourcepacks" / zip_name), zip);
    }
}

TEST_F(DropTest, ARenameNeverReplacesAFile) {
    put("mods/a.jar", "new");
    put("mods/b.jar", "other");
    // Refused because the target exists; both files keep their bytes.
    EXPECT_FALSE(rename_no_replace(game() / "mods/a.jar", game() / "mods/b.jar"));
    EXPECT_EQ(read_text(game() / "mods/a.jar"), "new");
    EXPECT_EQ(read_text(game() / "mods/b.jar"), "other");
    EXPECT_TRUE(rename_no_replace(game() / "mods/a.jar", game() / "mods/c.jar"));
    EXPECT_EQ(read_text(game() / "mods/c.jar"), "new");
    // A missing source throws rather than returning false.
    EXPECT_NE(error_of([&] { rename_no_replace(game() / "mods/gone.jar", game() / "mods/d.jar"); }), "no error");
}

}  // namespace
}  // namespace qm::content

// The C library's open() as this test program sees it: the test's step first.

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // A mode argument is passed only with O_CREAT or O_TMPFILE, so it is read only then; O_TMPFILE
    // shares bits with O_DIRECTORY and needs the full-mask comparison.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    // The test's hook runs before the real open, so a swapped-in FIFO is what the caller then
    // opens.
    qm::content::before_open(path);
    using Open = int (*)(const char*, int, ...);
    // RTLD_NEXT finds the open() this definition hides, and the static looks it up only once.
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    // The mode is passed on even when unused; it is 0 unless read above.
    return real(path, flags, mode);
}
