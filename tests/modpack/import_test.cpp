#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/modpack/install.hpp"
#include "core/store/files.hpp"
#include "modpack/pack_server.hpp"
#include "support/other_user.hpp"
#include "support/small_disk.hpp"

namespace qm::modpack {
namespace {

using test::Json;
using test::read_text;

class ImportTest : public test::CurseForgeCatalogTest {
protected:
    PackBody import(const fs::path& path) {
        return [=](PackRun& run) { return import_pack_file(run, path); };
    }
    // Writes a pack file the user picked, with the given name.
    fs::path pick(const std::string& name, const std::string& bytes) {
        fs::path path = home() / "Downloads" / name;
        test::write_text(path, bytes);
        return path;
    }
    // The file's bytes and modification time, to see that it stayed as it was.
    static std::pair<std::string, std::int64_t> state(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return {store::read_file(path),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
};

TEST_F(ImportTest, ImportsByContentAndLeavesTheFileAlone) {
    auto jar = serve("/mr/a.jar", "mod a");
    const fs::path mr =
        pick("modrinth pack.zip",
             pack_bytes("modrinth.index.json", mr_index("Imported", Json::array({mr_file("mods/a.jar", jar)})),
                        {{"manifest.json", "{}"}, {"overrides/o.txt", "o"}}));
    add_mod(1, 12);
    add_mod(2, 6);
    add_file(11, 1, "r.zip", serve("/cf/r.zip", "pack r"));
    add_file(12, 1, "locked.zip", test::Served{"", "00", 1});
    add_file(13, 2, "c.jar", serve("/cf/c.jar", "mod c"));
    const fs::path cf = pick(
        "curse.mrpack", pack_bytes("manifest.json", manifest(Json::array({entry(1, 11), entry(1, 12), entry(2, 13)}))));
    const std::string identify = std::string(test::modrinth_api) + "/version_files";
    const auto mr_before = state(mr), cf_before = state(cf);

    auto first = run(import(mr));
    EXPECT_EQ(first.instance.id, "imported");
    EXPECT_EQ(first.instance.source, "mrpack");
    EXPECT_EQ(first.instance.loader, store::Loader::fabric);
    EXPECT_TRUE(first.manual.empty());
    EXPECT_EQ(first.to_json().at("manual"), Json::array());
    EXPECT_EQ(read_text(store::instance_game_dir(root(), "imported") / "mods" / "a.jar"), "mod a");
    EXPECT_EQ(read_text(store::instance_game_dir(root(), "imported") / "o.txt"), "o");
    EXPECT_EQ(run(import(mr)).instance.id, "imported-2");
    EXPECT_EQ(srv.count(identify), 2u);  // the mods of a Modrinth pack are looked up

    auto curse = run(import(cf));
    EXPECT_EQ(curse.instance.source, "curseforge");
    EXPECT_EQ(manual_files_to_json(curse.manual), R"([{"name":"locked.zip","project_id":1,"folder":"resourcepacks"}])");
    EXPECT_EQ(read_text(store::instance_game_dir(root(), curse.instance.id) / "resourcepacks" / "r.zip"), "pack r");
    EXPECT_EQ(read_text(store::instance_game_dir(root(), curse.instance.id) / "mods" / "c.jar"), "mod c");
    EXPECT_EQ(read_text(store::missing_json_path(root(), curse.instance.id)), manual_files_to_json(curse.manual));
    EXPECT_EQ(srv.count(identify), 2u);  // those of a CurseForge pack file are not

    EXPECT_EQ(state(mr), mr_before);
    EXPECT_EQ(state(cf), cf_before);
}

TEST_F(ImportTest, RefusalsCreateNothingAndKeepTheFile) {
    settings.curseforge_enabled = false;
    const fs::path cf = pick("curse.zip", pack_bytes("manifest.json", manifest(Json::array())));
    const fs::path neither = pick("nothing.mrpack", pack_bytes("sub/modrinth.index.json", Json::object()));
    const fs::path text = pick("text.mrpack", "not a zip");
    const fs::path unsafe = pick("unsafe.mrpack", pack_bytes("modrinth.index.json", mr_index("Unsafe", Json::array()),
                                                             {{"overrides/../../escape.txt", "x"}}));
    // Names with control characters are shown with them escaped, the pack's
    // own name among them.
    const fs::path line = pick("line\nbreak.mrpack", pack_bytes("modrinth.index.json", mr_index("Line", Json::array()),
                                                                {{"overrides/config/names/line\nbreak", "x"}}));
    const fs::path tab = pick(
        "tab.mrpack", pack_bytes("modrinth.index.json",
                                 mr_index("Tab", Json::array({mr_file("mods/a\tb.jar", serve("/mr/t.jar", "t"))}))));
    const std::string downloads = (home() / "Downloads").string();
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {cf, "import " + cf.string() + ": CurseForge is switched off (Options)"},
        {neither, "import " + neither.string() + ": not a Modrinth or CurseForge modpack"},
        {text, "import " + text.string() + ": Not a zip archive"},
        {home() / "gone.mrpack", "import " + (home() / "gone.mrpack").string() + ": No such file"},
        {unsafe, "import " + unsafe.string() + ": unsafe path: ../../escape.txt"},
        {line, "import " + downloads + "/line\\nbreak.mrpack: unsafe path: config/names/line\\nbreak"},
        {tab, "import " + tab.string() + ": unsafe path: mods/a\\tb.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const bool exists = fs::exists(c.path);
        const auto before = exists ? state(c.path) : std::pair<std::string, std::int64_t>{};
        EXPECT_EQ(error(import(c.path)), c.error);
        EXPECT_TRUE(instances_tree().empty()) << c.path;
        if (exists) {
            EXPECT_EQ(state(c.path), before);
        }
    }
    EXPECT_FALSE(fs::exists(home() / "escape.txt"));
    EXPECT_FALSE(fs::exists(store::instances_dir(root()).parent_path() / "escape.txt"));
}

// Whatever ends an import names the pack, and an error of a file it writes
// names that file: a pack the user may not read, and a disk that fills up
// while the overrides are unpacked. Nothing of the import is left.
TEST_F(ImportTest, ErrorsNameThePackAndTheFileBeingWritten) {
    std::string noise(2 << 20, '\0');  // bytes that do not deflate
    std::uint32_t x = 1;
    for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const fs::path pack = pick("big pack.mrpack", pack_bytes("modrinth.index.json", mr_index("Big", Json::array()),
                                                             {{"overrides/config/big.bin", noise}}));
    const std::string import_pack = "import " + pack.string() + ": ";

    test::open_to_everyone(home());
    fs::permissions(pack, fs::perms::none);
    const auto unreadable = test::as_user_not_root([&] { return error(import(pack)); });
    fs::permissions(pack, fs::perms::owner_read | fs::perms::owner_write);
    if (unreadable) {
        EXPECT_EQ(*unreadable, import_pack + "Can't open file: Permission denied");
    }

    std::string why_not;
    const auto full = test::on_small_disk(
        root(), 1 << 20,
        [&] {
            std::string report = error(import(pack));
            for (const auto& name : instances_tree()) report += "\n" + name;
            return report;
        },
        &why_not);
    if (!full) GTEST_SKIP() << "no tmpfs can be mounted here: " << why_not;
    EXPECT_EQ(*full, import_pack + "config/big.bin: No space left on device (os error 28)");
    if (!unreadable) GTEST_SKIP() << "no user who is not root can be had here";
}

// An import opens its pack file once, for the kind, the index or manifest
// and the overrides alike.
TEST_F(ImportTest, OpensThePackFileOnce) {
    const fs::path mr = pick("m.mrpack", pack_bytes("modrinth.index.json", mr_index("M", Json::array()),
                                                    {{"overrides/o.txt", "o"}, {"client-overrides/c.txt", "c"}}));
    const fs::path cf = pick("c.zip", pack_bytes("manifest.json", manifest(Json::array()), {{"overrides/o.txt", "o"}}));
    for (const auto& pack : {mr, cf}) {
        test::OpenCounter opens(pack);
        run(import(pack));
        EXPECT_EQ(opens.count(), 1) << pack;
    }
}

// A cancel that lands as the import starts (here: while it copies the
// settings) ends it before the pack is opened at all.
TEST_F(ImportTest, CancelBeforeTheKindIsKnownOpensNothing) {
    const fs::path pack =
        pick("p.mrpack", pack_bytes("modrinth.index.json", mr_index("P", Json::array()), {{"overrides/o.txt", "o"}}));
    env.settings = [this] {
        slot.cancel();
        return settings;
    };
    test::OpenCounter opens(pack);
    EXPECT_EQ(error(import(pack)), "cancelled");
    EXPECT_EQ(opens.count(), 0);
    EXPECT_TRUE(instances_tree().empty());
}

// Cancelled while the overrides are unpacked: the unpacking stops, the new
// instance goes, the other instances and the picked file stay as they were.
TEST_F(ImportTest, CancelDuringTheUnpack) {
    store::Instance other = store::new_instance(root(), "Other", "1.20.1", store::Loader::vanilla, {}, {});
    test::write_text(store::instance_game_dir(root(), other.id) / "options.txt", "mine");
    test::Members overrides;
    for (int i = 0; i < 3000; ++i) overrides.emplace_back("overrides/config/f" + std::to_string(i) + ".txt", "x");
    // Should the unpack be over before the cancel lands, the run waits here.
    test::Gate& gate = serve_gated("/mr/slow.jar", "slow");
    const fs::path pack = pick(
        "big.mrpack",
        pack_bytes(
            "modrinth.index.json",
            mr_index("Big", Json::array({mr_file("mods/slow.jar",
                                                 test::Served{srv.url("/mr/slow.jar"),
                                                              crypto::hex_digest(crypto::Algo::sha1, "slow"), 4})})),
            overrides));
    const auto before = state(pack);
    const auto others_before = instances_tree();

    std::string answer;
    std::thread importing([&] { answer = error(import(pack)); });
    const fs::path first = store::instance_game_dir(root(), "big") / "config" / "f0.txt";
    while (!fs::exists(first) && srv.count("/mr/slow.jar") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    slot.cancel();
    importing.join();

    EXPECT_EQ(answer, "cancelled");
    EXPECT_FALSE(fs::exists(store::instance_dir(root(), "big")));
    EXPECT_EQ(instances_tree(), others_before);
    EXPECT_EQ(read_text(store::instance_game_dir(root(), other.id) / "options.txt"), "mine");
    EXPECT_EQ(state(pack), before);
    gate.open();
}

}  // namespace
}  // namespace qm::modpack
