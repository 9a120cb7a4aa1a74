/*
 * Tests that the shared state files keep every change when two processes write them at once, and
 * still work when file locks are missing or failing. These files are the instance record, mod
 * index, groups, shared options, settings, accounts, running record and played servers. The first
 * test runs two helper processes released together through a FIFO and counts the changes that
 * arrive. The others set up lock faults through test helpers (FailingLocks, Nfs4Locks, or folders
 * in place of lock files). They then run each kind of write and check the files, folder listings
 * and stderr lines.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <ranges>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/account/accounts.hpp"
#include "core/content/content.hpp"
#include "core/content/index.hpp"
#include "core/modpack/missing.hpp"
#include "core/platform/process.hpp"
#include "core/session/options_sync.hpp"
#include "core/session/quick_play.hpp"
#include "core/session/running.hpp"
#include "core/session/watcher.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/instance_commands.hpp"
#include "core/store/paths.hpp"
#include "core/store/settings.hpp"
#include "support/error_text.hpp"
#include "support/failing_locks.hpp"
#include "support/process_util.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

// Two launcher processes on one data folder, each making its changes of the
// same state files at the same moment: the mod index and the groups of one
// instance, the shared options, the play time of that instance. Every change
// of both must be there at the end.
TEST(StateLock, TwoProcessesOnOneDataFolderLoseNoChange) {
    test::TempDir tmp;
    const fs::path data = tmp / "data";
    const std::string id = "shared";
    // Each writer makes this many changes of each kind.
    constexpr int count = 60;
    save_instance(data, {.id = id, .name = "Shared", .mc_version = "1.21.1"});
    const fs::path start = tmp / "start";
    // Opening a FIFO for writing waits for a reader, so the gate below blocks until the writers
    // are listening.
    ASSERT_EQ(::mkfifo(start.c_str(), 0600), 0);

    const std::vector<std::string> tags{"a", "b"};
    std::vector<platform::Child> writers;
    for (const auto& tag : tags)
        writers.push_back(platform::Child::spawn({.program = fs::path(QM_HELPERS_DIR) / "qm_state_writer",
                                                  .args = {data.string(), id, tag, std::to_string(count), start.string()},
                                                  .err = platform::Output::Inherit}));
    // Both ready markers must exist before the gate opens, so neither writer starts before the
    // other has set up.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(data / "a.ready") && fs::exists(data / "b.ready"); }));
    {
        const int go = ::open(start.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(go, 0);
        ASSERT_EQ(::write(go, "go", 2), 2);  // one byte for each: both start now
        ::close(go);
    }
    for (auto& writer : writers) {
        std::string out;
        // Each writer must end with exactly "ok\n" on its output; its stderr passes through to the
        // test's own.
        writer.read_output([&](platform::Stream, std::string_view bytes) { out += bytes; });
        EXPECT_EQ(out, "ok\n");
    }

    const auto index = content::read_mods_index(data, id);
    const auto groups = content::read_groups(data, id);
    std::set<std::string> option_keys;
    const std::string options = test::read_text(data / "shared" / "options-modern.txt");
    // An option key is the text before the first ':' on each non-empty line.
    for (const auto& line : options | std::views::split('\n'))
        if (!line.empty()) option_keys.emplace(line.begin(), std::ranges::find(line, ':'));
    const std::uint64_t playtime = load_instance(data, id).playtime_secs;
    // With no loss, each store holds 2 * 60 = 120 entries, and play time totals 120 seconds at one
    // second per change.
    const std::size_t total = 2 * count;
    EXPECT_EQ(index.size(), total);
    EXPECT_EQ(groups.size(), total);
    EXPECT_EQ(option_keys.size(), total);
    EXPECT_EQ(playtime, total);
    // The losses are printed even when the checks pass, to show how many went missing.
    std::cout << "lost of " << total << " each: index " << total - index.size() << ", groups "
              << total - groups.size() << ", option keys " << total - option_keys.size() << ", play time "
              << total - playtime << " s\n";
}

// Where no lock can be had (a file system without locks, a lock call that
// fails) every state file is still written, whole, and no temporary is left;
// where each temporary seems held by another (a cleaner), a write fails and
// still leaves no temporary behind.
TEST(StateLock, WritesWithoutFileLocks) {
    struct Case {
        int error;
        bool written;
    } cases[] = {{ENOLCK, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EIO, true}, {EBADF, true}, {EWOULDBLOCK, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        test::TempDir tmp;
        const fs::path data = tmp / "data";
        save_instance(data, {.id = "one", .name = "One", .mc_version = "1.21.1"});
        // "old" is written before the fault is set up, so a failed write can be seen to leave it
        // in place.
        write_file_atomic(data / "state.json", "old");
        // The fault lasts until this case's iteration ends.
        const test::FailingLocks failing(c.error);
        const auto folder_names = [&] { return test::list_names(data); };
        const auto before = folder_names();

        if (c.written) {
            write_file_atomic(data / "state.json", "new");
            EXPECT_EQ(test::read_text(data / "state.json"), "new");
            save_settings_file(data, default_settings());
            update_instance(data, "one", 5);
            EXPECT_EQ(load_instance(data, "one").playtime_secs, 5u);
            content::update_mods_index(data, "one", [](content::ModIndex& index) {
                index["a.jar"] = {"P1", "A", std::nullopt, true};
                return true;
            });
            EXPECT_EQ(content::read_mods_index(data, "one").size(), 1u);
            // The data folder then holds only the state files and settings.json.lock: lock files
            // stay, temporaries do not.
            EXPECT_EQ(folder_names(), (std::vector<std::string>{"instances", "settings.json", "settings.json.lock",
                                                                 "state.json"}));
        } else {
            // The error names the path and says that no temporary could be made beside it. The old
            // content and the folder listing stay as before.
            EXPECT_EQ(test::error_of([&] { write_file_atomic(data / "state.json", "new"); }),
                      "write " + (data / "state.json").string() + ": cannot create a temporary file beside state.json");
            EXPECT_EQ(test::read_text(data / "state.json"), "old");
            EXPECT_EQ(folder_names(), before);
            EXPECT_THROW(update_instance(data, "one", 5), Error);
        }
        // On the written path the instance folder keeps instance.json, mods.json and their locks.
        // On the failing path it keeps only what save_instance wrote before the fault.
        const std::vector<std::string> kept =
            c.written ? std::vector<std::string>{"instance.json", "instance.json.lock", "mods.json",
                                                 "stores.lock"}
                      : std::vector<std::string>{"instance.json", "instance.json.lock"};
        EXPECT_EQ(test::list_names(instance_dir(data, "one")), kept);
    }
}

// Where the lock across processes cannot be had, every state file is read and
// written all the same, guarded within this process, and a failed duplicate
// still removes its copy: on NFSv4 (an exclusive lock wants a descriptor open
// for writing), with a folder in place of each lock file, with a lock call
// that fails. Each kind of failure is reported once, not at every change.
class StateWithoutLocksAcrossProcesses : public test::DataDirTest {};

TEST_F(StateWithoutLocksAcrossProcesses, EveryStateFileIsReadAndWritten) {
    enum class Fault { nfs4, lock_folders, lock_error };
    struct Case {
        Fault fault;
        std::string reported;  // the one line said about it, if any
    };
    const Case cases[] = {{Fault::nfs4, ""},
                          {Fault::lock_folders, "Is a directory (os error 21)"},
                          {Fault::lock_error, "Resource deadlock avoided (os error 35)"}};
    for (const Case& c : cases) {
        // Each fault gets its own data folder, named from the enum's number.
        const std::string n = std::to_string(static_cast<int>(c.fault));
        SCOPED_TRACE("fault " + n);
        const fs::path data = home() / ("data-" + n);
        const std::string id = "pack";
        save_instance(data, {.id = id, .name = "Pack", .mc_version = "1.21.1"});
        save_instance(data, {.id = "other", .name = "Other", .mc_version = "1.21.1"});
        save_instance(data, {.id = "broken", .name = "Broken", .mc_version = "1.21.1"});
        // A file where the copy has its game folder: a duplicate of it fails.
        test::write_text(instance_game_dir(data, "broken"), "not a folder");
        test::write_text(instance_game_dir(data, id) / "options.txt", "fov:1.0\n");
        if (c.fault == Fault::lock_folders) {
            const fs::path folder = instance_dir(data, id);
            // Every lock path becomes a folder, so opening it as a file fails with "Is a
            // directory".
            for (const fs::path& lock :
                 {folder / "instance.json.lock", folder / "stores.lock", folder / "running.json.lock",
                  folder / "servers-played.json.lock", instance_dir(data, "broken") / "instance.json.lock",
                  data / "settings.json.lock", data / "accounts.json.lock", data / "shared" / "sync.lock"})
                fs::create_directories(lock);
        }
        // Only this case's fault is set up; the optionals remove it at the end of the iteration.
        std::optional<test::Nfs4Locks> nfs4;
        std::optional<test::FailingLocks> failing;
        if (c.fault == Fault::nfs4) nfs4.emplace();
        if (c.fault == Fault::lock_error) failing.emplace(EDEADLK);

        test::StderrCapture err;
        std::vector<std::string> failed;
        // step runs one kind of write and records its error by name instead of stopping, so one
        // run reports every store that fails.
        const auto step = [&](const char* name, const std::function<void()>& run) {
            try {
                run();
            } catch (const std::exception& e) {
                failed.push_back(std::string(name) + ": " + error_text(e));
            }
        };
        step("play time", [&] {
            update_instance(data, id, 5);
            EXPECT_EQ(load_instance(data, id).playtime_secs, 5u);
        });
        step("mod index", [&] {
            content::update_mods_index(data, id, [](content::ModIndex& index) {
                index["a.jar"] = {"P1", "A", std::nullopt, true};
                return true;
            });
            EXPECT_EQ(content::read_mods_index(data, id).size(), 1u);
        });
        step("groups", [&] {
            content::update_groups(data, id, [](content::GroupMap& groups) {
                groups["a.jar"] = "G";
                return true;
            });
            EXPECT_EQ(content::read_groups(data, id).size(), 1u);
        });
        step("settings", [&] {
            Settings settings = default_settings();
            settings.language = "en";
            save_settings_file(data, settings);
            EXPECT_EQ(read_settings_file(data).value_or(default_settings()).language, "en");
        });
        step("played servers", [&] {
            session::record_played_server(data, id, "lobby", 100);
            EXPECT_EQ(session::read_played_servers(data, id).size(), 1u);
        });
        step("options sharing", [&] {
            // save_shared_options returns the shared file it wrote, and loading into "other" must
            // give back the same options.txt.
            EXPECT_EQ(session::save_shared_options(data, load_instance(data, id)),
                      std::vector<std::string>{"options-modern.txt"});
            session::load_shared_options(data, load_instance(data, "other"));
            EXPECT_EQ(test::read_text(instance_game_dir(data, "other") / "options.txt"), "fov:1.0\n");
        });
        step("content list", [&] {
            // A missing-file entry written for the instance must show up in its content list
            // marked missing.
            modpack::write_missing(data, id, {{"gone.jar", 7, "mods"}});
            const auto entries = content::list_content(data, id);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_TRUE(entries[0].missing);
        });
        step("running record", [&] {
            // The running record is written, read back, then removed along with its file.
            session::write_running(data, id, {1, 2, 3});
            EXPECT_EQ(session::read_running(data, id), (session::RunState{1, 2, 3}));
            session::remove_running_record(data, id, {1, 2, 3});
            EXPECT_FALSE(fs::exists(session::running_json_path(data, id)));
        });
        step("accounts", [&] {
            account::save_account(data, {"0a1b2c3d4e5f40718293a4b5c6d7e8f9", "Steve", "refresh"});
            EXPECT_EQ(account::read_accounts(data).size(), 1u);
        });
        step("duplicate", [&] {
            const Instance copy = duplicate_instance(data, id);
            EXPECT_EQ(load_instance(data, copy.id).name, "Pack (Kopie)");
            remove_instance(data, copy.id);
            EXPECT_FALSE(fs::exists(instance_dir(data, copy.id)));
        });
        step("failed duplicate", [&] {
            EXPECT_NE(test::error_of([&] { duplicate_instance(data, "broken"); }), "no error");
            // The failed duplicate must leave no copy folder behind.
            EXPECT_FALSE(fs::exists(instance_dir(data, "broken--kopie")));
        });
        EXPECT_EQ(failed, std::vector<std::string>{});

        // Said once, however many locks went without.
        const std::string logged = err.take();
        std::vector<std::string> lock_lines;
        // Only lines starting "file lock: " count. The NFSv4 case expects none, and each other
        // case exactly one holding its OS error text.
        for (const auto& line : logged | std::views::split('\n'))
            if (std::string_view(line.begin(), line.end()).starts_with("file lock: "))
                lock_lines.emplace_back(line.begin(), line.end());
        if (c.reported.empty()) {
            EXPECT_EQ(lock_lines, std::vector<std::string>{});
        } else {
            ASSERT_EQ(lock_lines.size(), 1u) << logged;
            EXPECT_NE(lock_lines[0].find(c.reported), std::string::npos) << lock_lines[0];
        }
    }
}

}  // namespace
}  // namespace qm::store
