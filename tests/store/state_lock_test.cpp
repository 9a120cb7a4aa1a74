#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <ranges>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/content/index.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "core/store/settings.hpp"
#include "support/error_text.hpp"
#include "support/failing_locks.hpp"
#include "support/process_util.hpp"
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
    constexpr int count = 60;
    save_instance(data, {.id = id, .name = "Shared", .mc_version = "1.21.1"});
    const fs::path start = tmp / "start";
    ASSERT_EQ(::mkfifo(start.c_str(), 0600), 0);

    const std::vector<std::string> tags{"a", "b"};
    std::vector<platform::Child> writers;
    for (const auto& tag : tags)
        writers.push_back(platform::Child::spawn({.program = fs::path(QM_HELPERS_DIR) / "qm_state_writer",
                                                  .args = {data.string(), id, tag, std::to_string(count), start.string()},
                                                  .err = platform::Output::Inherit}));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(data / "a.ready") && fs::exists(data / "b.ready"); }));
    {
        const int go = ::open(start.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(go, 0);
        ASSERT_EQ(::write(go, "go", 2), 2);  // one byte for each: both start now
        ::close(go);
    }
    for (auto& writer : writers) {
        std::string out;
        writer.read_output([&](platform::Stream, std::string_view bytes) { out += bytes; });
        EXPECT_EQ(out, "ok\n");
    }

    const auto index = content::read_mods_index(data, id);
    const auto groups = content::read_groups(data, id);
    std::set<std::string> option_keys;
    const std::string options = test::read_text(data / "shared" / "options-modern.txt");
    for (const auto& line : options | std::views::split('\n'))
        if (!line.empty()) option_keys.emplace(line.begin(), std::ranges::find(line, ':'));
    const std::uint64_t playtime = load_instance(data, id).playtime_secs;
    const std::size_t total = 2 * count;
    EXPECT_EQ(index.size(), total);
    EXPECT_EQ(groups.size(), total);
    EXPECT_EQ(option_keys.size(), total);
    EXPECT_EQ(playtime, total);
    std::cout << "lost of " << total << " each: index " << total - index.size() << ", groups "
              << total - groups.size() << ", option keys " << total - option_keys.size() << ", play time "
              << total - playtime << " s\n";
}

// On a file system without locks every state file is still written, whole,
// and no temporary is left; with a lock call that fails otherwise, a write
// fails and still leaves no temporary behind.
TEST(StateLock, WritesWithoutFileLocks) {
    struct Case {
        int error;
        bool written;
    } cases[] = {{ENOLCK, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EIO, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        test::TempDir tmp;
        const fs::path data = tmp / "data";
        save_instance(data, {.id = "one", .name = "One", .mc_version = "1.21.1"});
        write_file_atomic(data / "state.json", "old");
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
            EXPECT_EQ(folder_names(), (std::vector<std::string>{"instances", "settings.json", "settings.json.lock",
                                                                 "state.json"}));
        } else {
            EXPECT_EQ(test::error_of([&] { write_file_atomic(data / "state.json", "new"); }),
                      "cannot create a temporary file beside state.json");
            EXPECT_EQ(test::read_text(data / "state.json"), "old");
            EXPECT_EQ(folder_names(), before);
            EXPECT_THROW(update_instance(data, "one", 5), Error);
        }
        const std::vector<std::string> kept =
            c.written ? std::vector<std::string>{"instance.json", "instance.json.lock", "mods.json",
                                                 "stores.lock"}
                      : std::vector<std::string>{"instance.json", "instance.json.lock"};
        EXPECT_EQ(test::list_names(instance_dir(data, "one")), kept);
    }
}

}  // namespace
}  // namespace qm::store
