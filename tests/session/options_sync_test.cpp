/*
 * Checks the options sync. merge_options_text joins a shared options text into an instance's own
 * text, and options_variant picks the legacy or modern shared file by game version.
 * save_shared_options and load_shared_options copy files between instances and the shared folder.
 * Save and load return the names of the files they actually wrote, which is what most checks
 * compare.
 */
#include "core/session/options_sync.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "core/store/paths.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

using test::read_text;
using test::write_text;
using Names = std::vector<std::string>;

// In the first case the target keeps its own version and lastServer, and fov takes the source
// value in place. guiScale is appended, while the source's version and resourcePacks are dropped.
// The third case shows that lastServer is dropped even when the target lacks it.
TEST(OptionsSync, MergeKeepsTheTargetsOrderAndProtectedLines) {
    struct Case {
        const char* target;
        const char* source;
        const char* merged;
    } cases[] = {
        {"version:3465\nfov:0.5\nlastServer:hub\n", "fov:1.0\nversion:3700\nguiScale:2\nresourcePacks:[]\n",
         "version:3465\nfov:1.0\nlastServer:hub\nguiScale:2\n"},
        // CR before LF dropped; a source line without a key dropped; a target
        // comment stays; a key twice in the source: the later line replaces,
        // and both are appended when the target lacks the key.
        {"# note\r\nfov:0.5\r\n", "fov\nfov:0.7\nfov:0.9\nmaxFps:1\nmaxFps:2", "# note\nfov:0.9\nmaxFps:1\nmaxFps:2\n"},
        {"", "fov:1\nlastServer:x\n", "fov:1\n"},
        {"a:1\n", "", "a:1\n"},
        // The key is the text before the first colon, untrimmed.
        {"key:1\n", "key :2\nkey:3:4\n", "key:3:4\nkey :2\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_options_text(c.target, c.source), c.merged) << c.target;
}

TEST(OptionsSync, TheVersionChoosesTheSharedOptionsFile) {
    // The legacy cases are releases up to 1.12, "1.+12" included; snapshots, betas, pre-releases,
    // incomplete strings, the empty string and an overflowing minor number all give modern.
    for (const char* legacy : {"1.0", "1.8.9", "1.12.2", "1.+12"}) EXPECT_EQ(options_variant(legacy), "legacy") << legacy;
    for (const char* modern : {"1.13", "1.20.4", "23w31a", "b1.7.3", "10.1", "1.12-pre1", "1.", "1.+", "", "1.99999999999"})
        EXPECT_EQ(options_variant(modern), "modern") << modern;
}

class OptionsSyncTest : public test::DataDirTest {
protected:
    // Instances differ only in version here, and the version decides their shared options file.
    store::Instance instance(const std::string& mc_version) {
        return store::new_instance(root(), "Pack", mc_version, store::Loader::vanilla, {}, {});
    }
    fs::path game(const store::Instance& i) { return store::instance_game_dir(root(), i.id); }
    fs::path shared() { return shared_options_dir(root()); }
};

TEST_F(OptionsSyncTest, SaveAndLoadCarryTheFilesBetweenInstances) {
    auto modern = instance("1.20.1");
    auto legacy = instance("1.12.2");
    write_text(game(modern) / "options.txt", "version:3465\nfov:1.0\nlastServer:hub\n");
    write_text(game(modern) / "servers.dat", std::string("\x0a\x00\x00\x00", 4));
    // options.txt is saved under its variant's shared name, with version and lastServer stripped
    // as the merge does.
    EXPECT_EQ(save_shared_options(root(), modern), (Names{"options-modern.txt", "servers.dat"}));
    EXPECT_EQ(read_text(shared() / "options-modern.txt"), "fov:1.0\n");
    EXPECT_EQ(save_shared_options(root(), modern), Names{});  // nothing changed: nothing written

    // The legacy instance shares the server list but not the options.
    write_text(game(legacy) / "optionsof.txt", "ofFog:true\n");
    // A legacy instance does not take options-modern.txt; servers.dat is common to both variants.
    EXPECT_EQ(load_shared_options(root(), legacy), Names{"servers.dat"});
    // optionsof.txt is not tied to a variant: the modern instance below loads the copy this legacy
    // one saved.
    EXPECT_EQ(save_shared_options(root(), legacy), Names{"optionsof.txt"});

    auto other = instance("1.20.4");
    EXPECT_EQ(load_shared_options(root(), other), (Names{"options.txt", "optionsof.txt", "servers.dat"}));
    EXPECT_EQ(read_text(game(other) / "options.txt"), "fov:1.0\n");
    EXPECT_FALSE(fs::exists(game(other) / "options.quillmarsh-backup"));  // there was nothing to keep
    // No temporary file is left in the shared folder after the saves.
    for (auto& e : fs::directory_iterator(shared())) EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST_F(OptionsSyncTest, TheFirstLoadThatChangesAFileKeepsItsBackupOnce) {
    auto i = instance("1.20.1");
    write_text(shared() / "options-modern.txt", "fov:1.0\n");
    write_text(game(i) / "options.txt", "version:1\nfov:0.5\n");
    // The load merges fov from the shared file and keeps the instance's own version line.
    EXPECT_EQ(load_shared_options(root(), i), Names{"options.txt"});
    EXPECT_EQ(read_text(game(i) / "options.txt"), "version:1\nfov:1.0\n");
    EXPECT_EQ(read_text(game(i) / "options.quillmarsh-backup"), "version:1\nfov:0.5\n");

    write_text(game(i) / "options.txt", "version:1\nfov:0.2\n");
    // The second load rewrites options.txt, but the backup still holds the first original.
    EXPECT_EQ(load_shared_options(root(), i), Names{"options.txt"});
    EXPECT_EQ(read_text(game(i) / "options.quillmarsh-backup"), "version:1\nfov:0.5\n");
}

TEST_F(OptionsSyncTest, FilesThatCannotBeReadAreLeftAlone) {
    auto i = instance("1.20.1");
    // One byte over options_file_cap.
    const std::string big(options_file_cap + 1, 'x');
    write_text(game(i) / "servers.dat", big);
    write_text(shared() / "servers.dat", "shared list");
    fs::create_directories(game(i) / "optionsof.txt");
    write_text(shared() / "optionsof.txt", "ofFog:true\n");
    write_text(game(i) / "options.txt", std::string("fov:\xFF\n"));  // not UTF-8: merged with U+FFFD

    // The oversized servers.dat is not saved, and a folder where optionsof.txt should be gives
    // nothing to save.
    EXPECT_EQ(save_shared_options(root(), i), Names{"options-modern.txt"});
    EXPECT_EQ(read_text(shared() / "options-modern.txt"), "fov:\xEF\xBF\xBD\n");
    EXPECT_EQ(read_text(shared() / "servers.dat"), "shared list");
    EXPECT_EQ(load_shared_options(root(), i), Names{"options.txt"});
    // Load leaves these files as they were: neither the oversized file nor the folder is replaced
    // by the shared copy.
    EXPECT_EQ(read_text(game(i) / "servers.dat"), big);
    EXPECT_TRUE(fs::is_directory(game(i) / "optionsof.txt"));
}

TEST_F(OptionsSyncTest, ConcurrentSavesLoseNoKey) {
    // Each instance adds a key of its own; runs that overlapped would lose some.
    constexpr int n = 8;
    std::vector<store::Instance> instances;
    for (int k = 0; k < n; ++k) {
        instances.push_back(instance("1.20.1"));
        write_text(game(instances.back()) / "options.txt", "key" + std::to_string(k) + ":1\n");
    }
    // All n threads wait at the barrier, so their saves start together and overlap as much as
    // possible.
    std::barrier start(n);
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k)
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            save_shared_options(root(), instances[k]);
        });
    for (auto& t : threads) t.join();
    const std::string merged = read_text(shared() / "options-modern.txt");
    // Every instance's key must be present in the shared file after all the saves.
    for (int k = 0; k < n; ++k) EXPECT_NE(merged.find("key" + std::to_string(k) + ":1\n"), std::string::npos) << k;
}

}  // namespace
}  // namespace qm::session
