#include "core/store/instance_commands.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <set>

#include "core/platform/process.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"
#include "support/error_text.hpp"
#include "support/failing_locks.hpp"
#include "support/other_user.hpp"
#include "support/process_util.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

using test::error_of;
using test::read_text;
using test::write_text;

const std::string png_magic = "\x89PNG\r\n\x1A\n";

class InstanceCommandsTest : public test::DataDirTest {
protected:
    Instance make(std::string_view name) { return create_instance(root(), name, "1.21.4", "fabric"); }

    std::set<std::string> files_in(std::string_view id) const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(instance_dir(root(), id)))
            out.insert(fs::relative(e.path(), instance_dir(root(), id)).string());
        return out;
    }

    fs::path picture(std::string_view name, std::string bytes) const {
        fs::path p = home() / "pictures" / name;
        write_text(p, bytes);
        return p;
    }
};

TEST_F(InstanceCommandsTest, CreateChecksTheLoaderFirst) {
    for (std::string_view loader : {"Fabric", "", "forge "})
        EXPECT_EQ(error_of([&] { create_instance(root(), "", "../x", loader); }), "unknown loader") << loader;
    Instance i = create_instance(root(), "Neu", "1.20.1", "neoforge");
    EXPECT_EQ(i.loader, Loader::neoforge);
    EXPECT_EQ(i.loader_version, std::nullopt);
    EXPECT_EQ(i.source, std::nullopt);
    EXPECT_EQ(list_instances(root()), std::vector<Instance>{i});
}

TEST_F(InstanceCommandsTest, DeleteIsRefusedWhileTheInstanceRuns) {
    Instance i = make("Spiel");
    std::string asked;
    auto running = [&](std::string_view id) {
        asked = id;
        return true;
    };
    EXPECT_EQ(error_of([&] { delete_instance(root(), i.id, running); }), "cannot delete a running instance");
    EXPECT_EQ(asked, i.id);
    EXPECT_TRUE(fs::exists(instance_game_dir(root(), i.id)));

    delete_instance(root(), i.id, [](std::string_view) { return false; });
    EXPECT_FALSE(fs::exists(instance_dir(root(), i.id)));
    EXPECT_EQ(error_of([&] { delete_instance(root(), i.id, nullptr); }), "not an instance directory");
}

TEST_F(InstanceCommandsTest, DuplicateNamesAndIds) {
    Instance pack = make("Pack");
    Instance copy = duplicate_instance(root(), pack.id);
    EXPECT_EQ(copy.name, "Pack (Kopie)");
    EXPECT_EQ(copy.id, "pack--kopie");
    Instance copy_of_copy = duplicate_instance(root(), copy.id);
    EXPECT_EQ(copy_of_copy.name, "Pack (Kopie) (Kopie)");
    EXPECT_EQ(copy_of_copy.id, "pack--kopie---kopie");
    EXPECT_EQ(duplicate_instance(root(), pack.id).id, "pack--kopie-2");

    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "\xC3\xA9";  // 60 characters, 120 bytes
    Instance long_name = make(sixty);
    EXPECT_EQ(duplicate_instance(root(), long_name.id).name, sixty.substr(0, 104) + " (Kopie)");
}

TEST_F(InstanceCommandsTest, DuplicateCarriesSettingsAndFilesButNotTheOwnState) {
    Instance src = make("Quelle");
    set_instance_icon(root(), src.id, picture("a.png", png_magic + "data"));
    src = modify_instance(root(), src.id, [](Instance& r) {
        r.memory_mb = 8192;
        r.java_path = "/opt/java";
        r.jvm_args = "-Xss4m";
        r.sync_settings = false;
        r.playtime_secs = 999;
        r.last_played = 123;
        r.source = "modrinth:p";
        r.loader_version = "0.16.9";
    });
    const fs::path dir = instance_dir(root(), src.id);
    write_text(dir / "mods.json", "{}");
    write_text(dir / "running.json", R"({"pid":1})");
    write_text(dir / "instance.json.tmp", "half");
    write_text(dir / "instance.json.Ab12Cd.tmp", "half");
    write_text(dir / "minecraft" / "saves" / "w" / "level.dat", "lvl");
    write_text(dir / "minecraft" / "instance.json", "deeper copies stay");
    write_text(dir / "minecraft" / "running.json", "deeper copies stay");
    write_text(home() / "outside" / "secret", "not ours");
    fs::create_directory_symlink(home() / "outside", dir / "minecraft" / "linked-dir");
    fs::create_symlink(home() / "outside" / "secret", dir / "minecraft" / "linked-file");
    ASSERT_EQ(::mkfifo((dir / "minecraft" / "pipe").c_str(), 0600), 0);

    Instance copy = duplicate_instance(root(), src.id);
    EXPECT_EQ(copy.mc_version, src.mc_version);
    EXPECT_EQ(copy.loader, src.loader);
    EXPECT_EQ(copy.loader_version, "0.16.9");
    EXPECT_EQ(copy.source, "modrinth:p");
    EXPECT_EQ(copy.memory_mb, 8192u);
    EXPECT_EQ(copy.java_path, "/opt/java");
    EXPECT_EQ(copy.jvm_args, "-Xss4m");
    EXPECT_EQ(copy.icon, src.icon);
    EXPECT_FALSE(copy.sync_settings);
    EXPECT_EQ(copy.playtime_secs, 0u);
    EXPECT_EQ(copy.last_played, std::nullopt);
    EXPECT_GE(copy.created, src.created);
    EXPECT_EQ(load_instance(root(), copy.id), copy);

    EXPECT_EQ(files_in(copy.id),
              (std::set<std::string>{"instance.json", "mods.json", *src.icon, "minecraft", "minecraft/saves",
                                     "minecraft/saves/w", "minecraft/saves/w/level.dat", "minecraft/instance.json",
                                     "minecraft/running.json"}));
    EXPECT_EQ(read_text(instance_dir(root(), copy.id) / *src.icon), png_magic + "data");
}

TEST_F(InstanceCommandsTest, FailedDuplicateLeavesNoInstanceBehind) {
    Instance src = make("Kaputt");
    // A file where the new instance already has its game folder: the copy fails.
    fs::remove_all(instance_game_dir(root(), src.id));
    write_text(instance_game_dir(root(), src.id), "not a folder");
    EXPECT_NE(error_of([&] { duplicate_instance(root(), src.id); }), "no error");
    EXPECT_FALSE(fs::exists(instance_dir(root(), "kaputt--kopie")));
    EXPECT_EQ(list_instances(root()).size(), 1u);

    EXPECT_EQ(error_of([&] { duplicate_instance(root(), "missing"); }),
              "instance not found: No such file or directory (os error 2)");
}

// Another writer's temporaries of any state file (gone in a moment) and the
// lock files are no part of a copy; a file of the game's own that looks alike
// is.
TEST_F(InstanceCommandsTest, DuplicateTakesNoTemporaryNorLockFile) {
    Instance src = make("Quelle");
    const fs::path dir = instance_dir(root(), src.id);
    for (const char* name :
         {"mods.json", "mods.json.Ab12Cd.tmp", "groups.json.q9W8e7.tmp", "missing.json.000000.tmp",
          "servers-played.json.zZzZzZ.tmp", "stores.lock", "servers-played.json.lock", "running.json.lock",
          "instance.json.lock", "minecraft/options.txt", "minecraft/options.txt.Qw3Er4.tmp",
          "minecraft/saves/w/session.lock", "minecraft/backup.tmp", "minecraft/a.b.tmp", "minecraft/.Ab12Cd.tmp"})
        write_text(dir / name, "x");

    Instance copy = duplicate_instance(root(), src.id);
    EXPECT_EQ(files_in(copy.id), (std::set<std::string>{"instance.json", "mods.json", "minecraft",
                                                        "minecraft/options.txt", "minecraft/saves", "minecraft/saves/w",
                                                        "minecraft/saves/w/session.lock", "minecraft/backup.tmp",
                                                        "minecraft/a.b.tmp", "minecraft/.Ab12Cd.tmp"}));
}

// A file or a folder that goes between the listing and its copy (another
// writer's temporary renamed into place) is passed over, not the end of the
// copy; one renamed meanwhile (a mod switched off) is copied under its new
// name. A folder that changes at every listing fails the copy.
TEST_F(InstanceCommandsTest, AnEntryThatChangesDuringTheCopyIsTakenAsItIsNow) {
    const fs::path from = home() / "from";
    for (const char* name : {"a.txt", "vanishing.txt", "vanishing-dir/x", "z/kept", "mod.jar"}) write_text(from / name, "x");
    // Asked about each entry at every listing, before it is copied.
    copy_dir_filtered(from, home() / "to", [&](std::string_view name) {
        if (name.starts_with("vanishing")) fs::remove_all(from / name);
        if (name == "mod.jar") fs::rename(from / name, from / "mod.jar.disabled");
        return false;
    });
    std::set<std::string> copied;
    for (const auto& e : fs::recursive_directory_iterator(home() / "to"))
        copied.insert(fs::relative(e.path(), home() / "to").string());
    EXPECT_EQ(copied, (std::set<std::string>{"a.txt", "mod.jar.disabled", "z", "z/kept"}));

    int listings = 0;
    EXPECT_EQ(error_of([&] {
                  copy_dir_filtered(from, home() / "busy", [&](std::string_view name) {
                      if (name == "a.txt") write_text(from / ("new-" + std::to_string(listings++)), "x");
                      return false;
                  });
              }),
              "the folder kept changing during the copy: " + from.string());
    EXPECT_EQ(listings, 17);

    // The folder itself removed meanwhile.
    EXPECT_EQ(error_of([&] {
                  copy_dir_filtered(from, home() / "gone", [&](std::string_view) {
                      fs::remove_all(from);
                      return false;
                  });
              }),
              "read folder " + from.string() + ": No such file or directory (os error 2)");
}

// A folder that a listing named and that becomes a link (to a folder outside)
// before its copy is not entered: nothing of what the link leads to enters
// the copy, not even for a moment, and the next listing skips the link. Each
// of two folders is replaced as the listing asks about the other, so that
// the one the listing met first was named as a folder before it became a
// link; the listing after the copy looks at what was copied.
TEST_F(InstanceCommandsTest, AFolderReplacedByALinkAfterTheListingIsNotEntered) {
    const fs::path from = home() / "from", to = home() / "to", outside = home() / "outside";
    write_text(outside / "victim.bin", "outside");
    write_text(from / "a.txt", "a");
    for (const char* name : {"b1", "b2"}) write_text(from / name / "victim.bin", "own");
    std::set<std::string> replaced;
    int outside_seen = 0;
    copy_dir_filtered(from, to, [&](std::string_view name) {
        const std::string other = name == "b1" ? "b2" : name == "b2" ? "b1" : "";
        if (!other.empty() && replaced.insert(other).second) {
            fs::remove_all(from / other);
            fs::create_directory_symlink(outside, from / other);
        }
        if (fs::exists(to))
            for (const auto& e : fs::recursive_directory_iterator(to))
                if (e.is_regular_file() && read_text(e.path()) == "outside") ++outside_seen;
        return false;
    });
    EXPECT_EQ(replaced.size(), 2u);
    EXPECT_EQ(outside_seen, 0);
    EXPECT_EQ(test::list_names(to), std::vector<std::string>{"a.txt"});
}

// For a user who may not read everything in the instance (a file copied in
// with mode 000, a folder of another user's), a duplicate fails with the path
// in the instance of what it could not read, and leaves no instance behind.
TEST_F(InstanceCommandsTest, WhatADuplicateCannotReadIsNamed) {
    const Instance src = make("Locked");
    const fs::path game = instance_game_dir(root(), src.id);
    write_text(game / "options.txt", "fov:90");
    struct Case {
        fs::path locked;
        std::string error;
    } cases[] = {
        {game / "saves" / "secret.dat", "copy minecraft/saves/secret.dat: Permission denied (os error 13)"},
        {game / "private", "read folder minecraft/private: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked.filename().string());
        write_text(c.locked.filename() == "private" ? c.locked / "inside.txt" : c.locked, "x");
        test::open_to_everyone(home());
        fs::permissions(c.locked, fs::perms::none);
        const auto report = test::as_user_not_root([&] {
            std::string out = error_of([&] { duplicate_instance(root(), src.id); });
            for (const auto& name : test::list_names(instances_dir(root()))) out += "\n" + name;
            return out;
        });
        fs::permissions(c.locked, fs::perms::owner_all);
        fs::remove_all(c.locked);
        if (!report) GTEST_SKIP() << "no user who is not root can be had here";
        EXPECT_EQ(*report, c.error + "\n" + src.id);
    }
}

// Another process switches mods on and off (a rename in place) while this
// one duplicates the instance again and again, at full speed and one switch
// asked for as each copy begins, as a click in another window: a copy that
// reports success holds every mod, under one of its two names, with its
// bytes; a copy that fails says why and leaves nothing behind.
TEST_F(InstanceCommandsTest, ADuplicateBesideAProcessSwitchingModsIsWholeOrFails) {
    constexpr int mods = 30;
    const Instance src = make("Pack");
    const fs::path folder = instance_game_dir(root(), src.id) / "mods";
    auto bytes_of = [](int n) { return std::string(2048, static_cast<char>('a' + n % 26)) + std::to_string(n); };
    for (int n = 0; n < mods; ++n) write_text(folder / ("m" + std::to_string(n) + ".jar"), bytes_of(n));
    // What a copy lacks of the mods, or holds twice or wrong; empty when whole.
    auto faults = [&](const fs::path& copied) {
        std::string out;
        std::set<std::string> names;
        for (const auto& name : test::list_names(copied)) names.insert(name);
        for (int n = 0; n < mods; ++n) {
            const std::string on = "m" + std::to_string(n) + ".jar", off = on + ".disabled";
            if (names.contains(on) == names.contains(off)) {
                out += (names.contains(on) ? " twice " : " lacks ") + on;
            } else if (read_text(copied / (names.contains(on) ? on : off)) != bytes_of(n)) {
                out += " other bytes in " + on;
            }
            names.erase(on);
            names.erase(off);
        }
        for (const auto& name : names) out += " also " + name;
        return out;
    };

    // The switches made so far, and those asked for (on request).
    const fs::path counter = home() / "switches";
    write_text(counter, std::string(2 * sizeof(std::uint64_t), '\0'));
    const int fd = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 2 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    std::atomic_ref<std::uint64_t> switches(static_cast<std::uint64_t*>(mapped)[0]);
    std::atomic_ref<std::uint64_t> requested(static_cast<std::uint64_t*>(mapped)[1]);
    auto ask = [&] { requested.store(switches.load() + 1); };

    for (const char* mode : {"free", "on-request"}) {
        SCOPED_TRACE(std::string("switching ") + mode);
        platform::Child switcher = platform::Child::spawn(
            {.program = fs::path(QM_HELPERS_DIR) / "qm_instance_helper",
             .args = {"switch", root().string(), src.id, std::to_string(mods), mode, counter.string()},
             .err = platform::Output::Inherit});
        const std::uint64_t first = switches.load();
        ask();
        ASSERT_TRUE(test::eventually([&] { return switches.load() != first; }));
        // Until ten copies were made while mods were switched.
        int overlapped = 0, whole = 0, failed = 0;
        for (int run = 0; overlapped < 10 && run < 500; ++run) {
            const std::uint64_t before = switches.load();
            ask();
            std::string copy, error;
            try {
                copy = duplicate_instance(root(), src.id).id;
            } catch (const Error& e) {
                error = e.chain();
            }
            if (switches.load() != before) ++overlapped;
            if (copy.empty()) {
                ++failed;
                EXPECT_EQ(error, "the folder kept changing during the copy: minecraft/mods");
            } else {
                ++whole;
                EXPECT_EQ(faults(instance_game_dir(root(), copy) / "mods"), "") << "run " << run;
                remove_instance(root(), copy);
            }
            EXPECT_EQ(test::list_names(instances_dir(root())), std::vector<std::string>{src.id}) << "run " << run;
        }
        switcher.kill_and_wait();
        EXPECT_EQ(overlapped, 10);
        std::cout << "switching " << mode << ": " << whole << " whole copies, " << failed << " failed, "
                  << overlapped << " made while mods were switched\n";
    }
    ::munmap(mapped, 2 * sizeof(std::uint64_t));
}

// The folder left by a duplicate (helpers/instance_helper.cpp) killed as it
// writes beyond 64 KiB, in the copy of a larger file of the instance.
fs::path cut_duplicate(const fs::path& root, std::string_view id) {
    std::set<fs::path> before;
    for (const auto& e : fs::directory_iterator(instances_dir(root))) before.insert(e.path());
    const auto cut = platform::run({.program = fs::path(QM_HELPERS_DIR) / "qm_instance_helper",
                                    .args = {"duplicate", root.string(), std::string(id), "65536"},
                                    .err = platform::Output::Inherit});
    EXPECT_EQ(cut.outcome.status, 128 + SIGKILL) << cut.out;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(instances_dir(root)))
        if (!before.contains(e.path())) left.push_back(e.path());
    EXPECT_EQ(left.size(), 1u);
    return left.empty() ? fs::path() : left.front();
}

// A duplicate whose launcher is killed in the middle of the copy leaves no
// instance, whole or in part; the next duplicate clears what it left and
// makes a whole copy under the first id.
TEST_F(InstanceCommandsTest, ADuplicateCutShortLeavesNoInstance) {
    const Instance src = make("Pack");
    const fs::path game = instance_game_dir(root(), src.id);
    for (int n = 0; n < 20; ++n) write_text(game / "mods" / ("m" + std::to_string(n) + ".jar"), "mod");
    write_text(game / "saves" / "w" / "region" / "r.0.0.mca", std::string(1 << 20, 'r'));
    auto tree = [](const fs::path& dir) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
        return out;
    };

    // Killed by SIGKILL as it writes beyond 64 KiB: in the copy of the region file.
    const fs::path left = cut_duplicate(root(), src.id);
    ASSERT_FALSE(left.empty());
    std::vector<std::string> listed;
    for (const auto& i : list_instances(root())) listed.push_back(i.id);
    EXPECT_EQ(listed, std::vector<std::string>{src.id});
    EXPECT_EQ(test::list_names(instances_dir(root())).size(), 2u);  // and the unfinished copy, passed over

    const Instance copy = duplicate_instance(root(), src.id);
    EXPECT_EQ(copy.id, "pack--kopie");
    EXPECT_EQ(tree(instance_game_dir(root(), copy.id)), tree(game));
    EXPECT_EQ(fs::file_size(instance_game_dir(root(), copy.id) / "saves" / "w" / "region" / "r.0.0.mca"), 1u << 20);
    EXPECT_EQ(test::list_names(instances_dir(root())), (std::vector<std::string>{"pack", "pack--kopie"}));

    // A copy that another launcher still makes (its folder locked) stays, and
    // so does any where no lock can be had; a duplicate goes ahead either way.
    const fs::path elsewhere = cut_duplicate(root(), src.id);
    ASSERT_FALSE(elsewhere.empty());
    {
        const platform::UniqueFd held(::open(elsewhere.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        EXPECT_EQ(duplicate_instance(root(), src.id).id, "pack--kopie-2");
        EXPECT_TRUE(fs::exists(elsewhere));
    }
    {
        const test::FailingLocks no_locks(ENOLCK);
        EXPECT_EQ(duplicate_instance(root(), src.id).id, "pack--kopie-3");
        EXPECT_TRUE(fs::exists(elsewhere));
    }
    EXPECT_EQ(duplicate_instance(root(), src.id).id, "pack--kopie-4");
    EXPECT_FALSE(fs::exists(elsewhere));
}

// A duplicate removes no folder but one a duplicate made: the user's own
// folders in instances/ stay whole, whatever their names, also those named
// like a duplicate's copy folder, and a copy of such a folder or one renamed
// by the user, while the folder a killed duplicate left is removed.
TEST_F(InstanceCommandsTest, ADuplicateLeavesTheUsersFoldersAlone) {
    const Instance src = make("Pack");
    write_text(instance_game_dir(root(), src.id) / "saves" / "w" / "region" / "r.0.0.mca", std::string(1 << 20, 'r'));
    const fs::path instances = instances_dir(root());
    const std::vector<std::string> users = {"MyWorld.backup.copy", "pack.old123.copy", "pack--kopie.Ab12Cd.copy"};
    for (const auto& name : users) write_text(instances / name / "saves" / "w" / "level.dat", "world of " + name);

    // The user keeps one half copy under a name of their own, and a copy of another.
    const fs::path renamed_away = cut_duplicate(root(), src.id);
    ASSERT_FALSE(renamed_away.empty());
    fs::rename(renamed_away, instances / "kept.Qq11Ww.copy");
    const fs::path left = cut_duplicate(root(), src.id);
    ASSERT_FALSE(left.empty());
    fs::copy(left, instances / "pack--kopie.Zz99Yy.copy", fs::copy_options::recursive);

    const Instance copy = duplicate_instance(root(), src.id);
    EXPECT_EQ(copy.id, "pack--kopie");
    EXPECT_FALSE(fs::exists(left));
    for (const auto& name : users) {
        const fs::path world = instances / name / "saves" / "w" / "level.dat";
        ASSERT_TRUE(fs::exists(world)) << name;
        EXPECT_EQ(read_text(world), "world of " + name);
    }
    EXPECT_EQ(test::list_names(instances),
              (std::vector<std::string>{"MyWorld.backup.copy", "kept.Qq11Ww.copy", "pack", "pack--kopie",
                                        "pack--kopie.Ab12Cd.copy", "pack--kopie.Zz99Yy.copy", "pack.old123.copy"}));
    // Nor does any later duplicate take them.
    EXPECT_EQ(duplicate_instance(root(), src.id).id, "pack--kopie-2");
    EXPECT_EQ(test::list_names(instances).size(), 8u);
}

// A duplicate on a file system that fills up during the copy says that the
// disk is full, as every writer of the launcher does (GCC 12's
// std::filesystem::copy_file answered "Input/output error" for the short
// copy), names the file it was copying, and leaves nothing behind.
TEST_F(InstanceCommandsTest, ADuplicateOnAFullDiskSaysTheDiskIsFull) {
    std::string why_not;
    const auto report = test::on_small_disk(
        root(), 1 << 20,
        [&] {
            // 640 KiB of a 1 MiB disk: its copy cannot fit.
            const Instance src = make("Pack");
            write_text(instance_game_dir(root(), src.id) / "saves" / "w" / "region" / "r.0.0.mca",
                       std::string(640 << 10, 'r'));
            std::string report = error_of([&] { duplicate_instance(root(), src.id); });
            for (const auto& name : test::list_names(instances_dir(root()))) report += "\n" + name;
            return report;
        },
        &why_not);
    if (!report) GTEST_SKIP() << "no tmpfs can be mounted here: " << why_not;
    EXPECT_EQ(*report, "copy minecraft/saves/w/region/r.0.0.mca: No space left on device (os error 28)\npack");
}

TEST_F(InstanceCommandsTest, DuplicateCopiesTheFolderTheRecordWasReadFrom) {
    // A record edited by hand to name another instance's id.
    Instance other = make("Other");
    write_text(instance_dir(root(), other.id) / "other-only.txt", "x");
    Instance pack = make("Pack");
    write_text(instance_dir(root(), pack.id) / "pack-only.txt", "y");
    Instance edited = pack;
    edited.id = other.id;
    write_text(instance_dir(root(), pack.id) / "instance.json", instance_to_json(edited));
    Instance copy = duplicate_instance(root(), pack.id);
    EXPECT_TRUE(fs::exists(instance_dir(root(), copy.id) / "pack-only.txt"));
    EXPECT_FALSE(fs::exists(instance_dir(root(), copy.id) / "other-only.txt"));
}

TEST_F(InstanceCommandsTest, RenameTrimsAndKeepsTheId) {
    Instance i = make("Alt");
    rename_instance(root(), i.id, "  Neu  ");
    Instance after = load_instance(root(), i.id);
    EXPECT_EQ(after.name, "Neu");
    EXPECT_EQ(after.id, "alt");
    EXPECT_EQ(error_of([&] { rename_instance(root(), "no-such", " "); }), "invalid instance name");
    EXPECT_EQ(error_of([&] { rename_instance(root(), "../x", "Ok"); }), "bad instance id");
}

TEST_F(InstanceCommandsTest, MemoryLimits) {
    Instance i = make("Speicher");
    const std::string range_error = "memory must be between 512 MB and 256 GB";
    for (std::uint32_t mb : {0u, 511u, 262145u})
        EXPECT_EQ(error_of([&] { set_instance_memory(root(), "no-such", mb); }), range_error) << mb;
    for (std::optional<std::uint32_t> mb :
         {std::optional<std::uint32_t>(512), std::optional<std::uint32_t>(262144), std::optional<std::uint32_t>()}) {
        set_instance_memory(root(), i.id, mb);
        EXPECT_EQ(load_instance(root(), i.id).memory_mb, mb);
    }
}

TEST_F(InstanceCommandsTest, IconChecks) {
    Instance i = make("Bild");
    const std::string size_error = "icon must be a file of at most 3 MB";
    fs::create_directories(home() / "pictures" / "folder.png");
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), i.id, home() / "pictures" / "folder.png"); }), size_error);
    fs::path too_big = picture("big.png", png_magic + std::string(max_icon_bytes + 1 - png_magic.size(), 'x'));
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), i.id, too_big); }), size_error);
    fs::path pipe = home() / "pictures" / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), i.id, pipe); }), size_error);
    // A socket cannot even be opened: it is still no file.
    fs::path socket_path = home() / "pictures" / "socket.png";
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), i.id, socket_path); }), size_error);
    ::close(sock);
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), i.id, picture("a.gif", "GIF89a....")); }),
              "icon must be a PNG, JPEG or WebP image");
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), i.id, home() / "pictures" / "none.png"); }),
              "No such file or directory (os error 2)");
    // The image is checked before the id.
    EXPECT_EQ(error_of([&] { set_instance_icon(root(), "../x", picture("b.gif", "GIF87a")); }),
              "icon must be a PNG, JPEG or WebP image");
    EXPECT_EQ(load_instance(root(), i.id).icon, std::nullopt);

    fs::path exact = picture("exact.png", png_magic + std::string(max_icon_bytes - png_magic.size(), 'x'));
    set_instance_icon(root(), i.id, exact);
    auto icon = load_instance(root(), i.id).icon;
    ASSERT_TRUE(icon);
    EXPECT_TRUE(is_icon_file_name(*icon));
    EXPECT_EQ(fs::file_size(instance_dir(root(), i.id) / *icon), max_icon_bytes);
}

TEST_F(InstanceCommandsTest, IconReplacementAndClearingKeepOneFile) {
    Instance i = make("Wechsel");
    auto icon_files = [&] {
        std::set<std::string> out;
        for (const auto& name : files_in(i.id))
            if (name.starts_with("icon-")) out.insert(name);
        return out;
    };
    fs::path png = picture("a.png", png_magic + "1");
    set_instance_icon(root(), i.id, png);
    set_instance_icon(root(), i.id, png);
    auto first = load_instance(root(), i.id).icon;
    EXPECT_EQ(icon_files(), std::set<std::string>{*first});

    set_instance_icon(root(), i.id, picture("b.jpg", "\xFF\xD8\xFF\xE0 jpeg"));
    auto second = load_instance(root(), i.id).icon;
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->ends_with(".jpg"));
    EXPECT_EQ(icon_files(), std::set<std::string>{*second});

    clear_instance_icon(root(), i.id);
    EXPECT_EQ(load_instance(root(), i.id).icon, std::nullopt);
    EXPECT_TRUE(icon_files().empty());

    // A hand-edited name that is no icon name removes no file; the record is
    // saved even without an icon.
    write_text(instance_dir(root(), i.id) / "keep.txt", "x");
    modify_instance(root(), i.id, [](Instance& r) { r.icon = "keep.txt"; });
    clear_instance_icon(root(), i.id);
    EXPECT_TRUE(fs::exists(instance_dir(root(), i.id) / "keep.txt"));
    write_text(instance_dir(root(), i.id) / "instance.json",
               R"({"id":"wechsel","name":"W","mc_version":"1","loader":"vanilla","created":1,"x":1})");
    clear_instance_icon(root(), i.id);
    EXPECT_EQ(read_text(instance_dir(root(), i.id) / "instance.json").find("\"x\""), std::string::npos);
}

}  // namespace
}  // namespace qm::store
