/*
 * Exercises the instance store against the data root of the DataDirTest fixture, by saving,
 * loading, parsing, listing, creating, modifying, updating and removing instances. Most tests go
 * through the store functions, then read each folder's instance.json with read_text to check the
 * exact bytes on disk. Other tests write records by hand with write_text to feed the reader files
 * it did not produce. Errors are caught as text through error_of, so the wording of each message
 * is part of what is checked, sometimes only as a prefix.
 */
#include "core/store/instance.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/store/paths.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

using test::error_of;
using test::read_text;
using test::write_text;

class InstanceStoreTest : public test::DataDirTest {
protected:
    // Path of an instance's record file; tests use it to plant or inspect records without going
    // through save_instance.
    fs::path record_file(std::string_view id) const { return instance_dir(root(), id) / "instance.json"; }

    // Keeps the list order, so tests can compare the order scan_instances returns and not just its
    // contents.
    static std::vector<std::string> ids(const std::vector<Instance>& list) {
        std::vector<std::string> out;
        for (const auto& i : list) out.push_back(i.id);
        return out;
    }
};

// A record with every optional value set, with text that needs escaping and
// text that does not.
Instance full_record() {
    Instance i;
    i.id = "mein-pack";
    i.name = "Mein \"Pack\" \xC3\xBC\\\x1F";
    i.mc_version = "1.21.4";
    i.loader = Loader::neoforge;
    i.loader_version = "21.4.1";
    // The largest u32, so the exact-form check shows the value is written without narrowing or a
    // sign.
    i.memory_mb = 4294967295u;
    i.java_path = "/opt/java/bin/java";
    i.jvm_args = "-Xss2m\t-XX:+UseG1GC";
    i.created = 1700000000;
    i.source = "modrinth:abc";
    // The largest u64, for the same reason as memory_mb.
    i.last_played = 18446744073709551615ull;
    i.icon = "icon-1700000001.png";
    i.playtime_secs = 3600;
    // The opposite of the default (true), so a round trip proves the stored value is kept.
    i.sync_settings = false;
    return i;
}

TEST_F(InstanceStoreTest, RecordRoundTripsInTheExactFileForm) {
    const Instance full = full_record();
    save_instance(root(), full);
    // The saved form is indented by two spaces, with a fixed key order and no newline after the
    // closing brace.
    EXPECT_EQ(read_text(record_file("mein-pack")),
              "{\n"
              "  \"id\": \"mein-pack\",\n"
              "  \"name\": \"Mein \\\"Pack\\\" \xC3\xBC\\\\\\u001f\",\n"
              "  \"mc_version\": \"1.21.4\",\n"
              "  \"loader\": \"neoforge\",\n"
              "  \"loader_version\": \"21.4.1\",\n"
              "  \"memory_mb\": 4294967295,\n"
              "  \"java_path\": \"/opt/java/bin/java\",\n"
              "  \"jvm_args\": \"-Xss2m\\t-XX:+UseG1GC\",\n"
              "  \"created\": 1700000000,\n"
              "  \"source\": \"modrinth:abc\",\n"
              "  \"last_played\": 18446744073709551615,\n"
              "  \"icon\": \"icon-1700000001.png\",\n"
              "  \"playtime_secs\": 3600,\n"
              "  \"sync_settings\": false\n"
              "}");
    EXPECT_EQ(load_instance(root(), "mein-pack"), full);

    Instance bare;
    bare.id = "a";
    bare.name = "A";
    bare.mc_version = "1.8";
    // The compact form writes unset optionals as null rather than leaving the keys out; created
    // and playtime_secs default to 0 and sync_settings to true.
    EXPECT_EQ(instance_to_json(bare),
              R"({"id":"a","name":"A","mc_version":"1.8","loader":"vanilla","loader_version":null,"memory_mb":null,)"
              R"("java_path":null,"jvm_args":null,"created":0,"source":null,"last_played":null,"icon":null,)"
              R"("playtime_secs":0,"sync_settings":true})");
    for (Loader l : {Loader::vanilla, Loader::fabric, Loader::quilt, Loader::forge, Loader::neoforge}) {
        bare.loader = l;
        EXPECT_EQ(parse_instance(instance_to_json(bare)), bare);
    }
    // Loader names are case-sensitive, and the empty string matches no loader.
    EXPECT_EQ(parse_loader("quilt"), Loader::quilt);
    EXPECT_EQ(parse_loader("Quilt"), std::nullopt);
    EXPECT_EQ(parse_loader(""), std::nullopt);
}

TEST_F(InstanceStoreTest, MissingOptionalKeysTakeDefaultsAndUnknownKeysGoOnSave) {
    // This record has no memory_mb, last_played, playtime_secs or sync_settings, and has an
    // unknown key with a nested value; loading must still succeed.
    write_text(record_file("old"), R"({"id":"old","name":"Alt","mc_version":"1.12.2","loader":"forge",)"
                                   R"("created":5,"extra":{"x":[1]}})");
    Instance i = load_instance(root(), "old");
    EXPECT_EQ(i.loader, Loader::forge);
    EXPECT_EQ(i.playtime_secs, 0u);
    EXPECT_TRUE(i.sync_settings);
    EXPECT_EQ(i.memory_mb, std::nullopt);
    EXPECT_EQ(i.last_played, std::nullopt);
    // Saving writes from the struct, so the unknown key is dropped and every default is written
    // out.
    save_instance(root(), i);
    std::string saved = read_text(record_file("old"));
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_NE(saved.find("\"sync_settings\": true"), std::string::npos);
}

TEST_F(InstanceStoreTest, FaultyRecordsFailWithTheReadersMessageAndAreNotListed) {
    const std::string head = R"({"id":"bad","name":"B","mc_version":"1.20",)";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {head + R"("loader":"Fabric","created":1})",
         "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge` at line 1 "
         "column 53"},
        {head + R"("loader":"fabric"})", "missing field `created` at line 1 column 1"},
        {"\xEF\xBB\xBF" + head + R"("loader":"fabric","created":1})", "byte-order mark is not allowed"},
        {head + R"("loader":"fabric","created":1,"created":2})", "duplicate field `created`"},
        {head + R"("loader":"fabric","created":1,"playtime_secs":null})", "invalid type: null, expected u64"},
        {head + R"("loader":"fabric","created":1,"sync_settings":null})", "invalid type: null, expected a boolean"},
        {head + R"("loader":"fabric","created":-1})", "invalid value: integer `-1`, expected u64"},
        {head + R"("loader":"fabric","created":1,"memory_mb":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {head + R"("loader":null,"created":1})", "invalid type: null, expected a string"},
        {head + R"("loader":"fabric","created":1} x)", "trailing characters"},
        // A good record, but longer than a record may be (1 MiB).
        {std::string(1 << 20, ' ') + head + R"("loader":"fabric","created":1})",
         "instance not found: file too large"},
    };
    for (const auto& c : cases) {
        // Only the last 100 characters are shown on failure, so the padded case does not flood the
        // output: its 1048576 + 43 + 30 = 1048649 characters are cut from offset 1048549.
        const std::string shown = c.text.substr(c.text.size() > 100 ? c.text.size() - 100 : 0);
        write_text(record_file("bad"), c.text);
        // Only the first c.error.size() characters are compared, so a message may carry more
        // detail after the checked text.
        EXPECT_EQ(error_of([&] { load_instance(root(), "bad"); }).substr(0, c.error.size()), c.error) << shown;
        // A faulty record keeps its folder out of the listing instead of failing the whole scan.
        EXPECT_TRUE(scan_instances(root()).empty()) << shown;
        // A failed load leaves the file byte for byte as it was written.
        EXPECT_EQ(read_text(record_file("bad")), c.text) << shown;
    }

    // An id that would leave the instances folder is refused as an id, not reported as a missing
    // file.
    EXPECT_EQ(error_of([&] { load_instance(root(), "../bad"); }), "bad instance id");
    EXPECT_EQ(error_of([&] { load_instance(root(), "nope"); }),
              "instance not found: No such file or directory (os error 2)");
    Instance bad_id = full_record();
    bad_id.id = "a b";
    // Saving checks the id as well; a space is not allowed in an id.
    EXPECT_EQ(error_of([&] { save_instance(root(), bad_id); }), "bad instance id");
}

TEST_F(InstanceStoreTest, ScanListsNewestFirstAndSkipsWhatIsNoInstance) {
    EXPECT_TRUE(scan_instances(root()).empty());  // no "instances" folder yet

    // The records are saved out of creation order, so the expected newest-first result (30, 20,
    // 10) can only come from sorting.
    for (auto [id, created] : {std::pair{"old", 10}, {"new", 30}, {"mid", 20}}) {
        Instance i = full_record();
        i.id = id;
        i.created = created;
        save_instance(root(), i);
    }
    // A loose file, an empty folder and a truncated record must all be skipped without error.
    write_text(instances_dir(root()) / "loose-file", "{}");
    fs::create_directories(instances_dir(root()) / "empty-folder");
    write_text(record_file("broken"), "{\"id\":");
    // A record whose id names another folder: deleting it would hit "new".
    write_text(record_file("copy"), read_text(record_file("new")));
    Instance invalid = full_record();
    invalid.id = "bad name";
    // The folder name matches the record's id, but the id itself is invalid, so the scan must
    // still leave it out.
    write_text(instances_dir(root()) / "bad name" / "instance.json", instance_to_json(invalid));

    EXPECT_EQ(ids(scan_instances(root())), (std::vector<std::string>{"new", "mid", "old"}));
}

TEST_F(InstanceStoreTest, ARecordCopiedIntoAnotherFolderIsSavedThere) {
    Instance original = full_record();
    original.id = "new";
    save_instance(root(), original);
    write_text(record_file("copy"), read_text(record_file("new")));

    // Loading takes the id from the folder name rather than from the file contents.
    Instance copy = load_instance(root(), "copy");
    EXPECT_EQ(copy.id, "copy");
    modify_instance(root(), "copy", [](Instance& r) { r.name = "Renamed"; });
    // Changing the copy writes only into its own folder; the record it was copied from is
    // untouched.
    EXPECT_EQ(load_instance(root(), "new"), original);
    EXPECT_EQ(parse_instance(read_text(record_file("copy"))).name, "Renamed");
    EXPECT_EQ(parse_instance(read_text(record_file("copy"))).id, "copy");
}

TEST_F(InstanceStoreTest, EqualCreationTimesKeepTheFolderListingOrder) {
    for (auto id : {"b", "c", "a", "d"}) {
        Instance i = full_record();
        i.id = id;
        i.created = std::string_view(id) == "d" ? 2 : 1;
        save_instance(root(), i);
    }
    std::vector<std::string> expected = {"d"};
    // The expected order is built from the same directory iteration the scan sees, so the test
    // does not depend on how the file system orders entries. "d" is placed first because its
    // created value is the larger one.
    for (const auto& entry : fs::directory_iterator(instances_dir(root())))
        if (entry.path().filename() != "d") expected.push_back(entry.path().filename().string());
    // The tied entries must keep that listing order, so the sort by creation time has to be
    // stable.
    EXPECT_EQ(ids(scan_instances(root())), expected);
}

TEST_F(InstanceStoreTest, NamesMapToIds) {
    // Letters are lowercased, other characters become dashes, and runs are not collapsed ("A  B"
    // gives "a--b"). A multi-byte character yields a single dash ("x-y-z"), and an id with nothing
    // left falls back to "instance".
    const std::pair<std::string, std::string> cases[] = {
        {"Mein Pack!", "mein-pack"},
        {"A  B", "a--b"},
        {"\xC3\x9C"
         "ber Welt",
         "ber-welt"},
        {"!!!", "instance"},
        {"", "instance"},
        {"1.20.1 Fabric", "1-20-1-fabric"},
        {"x_y\xE2\x82\xAC"
         "z",
         "x-y-z"},
        {std::string(39, 'a') + " b", std::string(39, 'a') + "-"},
        {"--" + std::string(45, 'Q'), std::string(40, 'q')},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(instance_id_from_name(name), id) << name;
}

TEST_F(InstanceStoreTest, NamesAreTrimmedAndChecked) {
    const std::string sixty_cyrillic = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "\xD0\x96";
        return s;
    }();
    EXPECT_EQ(validate_instance_name("  Mein Pack!  "), "Mein Pack!");
    // The multi-byte sequences around X are trimmed too, so trimming is not limited to ASCII
    // spaces.
    EXPECT_EQ(validate_instance_name("\xE3\x80\x80\xC2\xA0X\xE2\x80\x83\n"), "X");
    // Sixty two-byte characters are 120 bytes but pass, so the 60 limit counts characters, not
    // bytes.
    EXPECT_EQ(validate_instance_name(sixty_cyrillic), sixty_cyrillic);
    EXPECT_EQ(validate_instance_name(std::string(60, 'a')), std::string(60, 'a'));
    // Too long, empty, blank only, and names with inner tab or control sequences are all rejected
    // with the same message.
    for (std::string bad : {std::string(61, 'a'), std::string(), std::string("   "), std::string("a\tb"),
                            std::string("a\xC2\x85"
                                        "b"),
                            std::string("a\x7F")})
        EXPECT_EQ(error_of([&] { validate_instance_name(bad); }), "invalid instance name") << bad;
}

TEST_F(InstanceStoreTest, NewInstanceClaimsTheNextFreeId) {
    // Empty loader version and source, so the created record leaves both unset.
    auto make = [&](std::string_view name) { return new_instance(root(), name, "1.21.4", Loader::fabric, {}, {}); };
    const std::uint64_t before = now_secs();
    Instance first = make("  Test  ");
    EXPECT_EQ(first.id, "test");
    EXPECT_EQ(first.name, "Test");
    EXPECT_GE(first.created, before);
    EXPECT_LE(first.created, now_secs());
    // Creating an instance also makes its game folder, not just the record.
    EXPECT_TRUE(fs::is_directory(instance_game_dir(root(), "test")));
    EXPECT_EQ(load_instance(root(), "test"), first);

    // A plain file or a folder without record takes a name as well.
    write_text(instances_dir(root()) / "test-2", "");
    fs::create_directories(instances_dir(root()) / "test-4");
    // "test" has a record and "test-2" is a plain file, so "test-3" is the first free id; with
    // "test-4" a bare folder, the next one is "test-5". Suffixes start at 2.
    EXPECT_EQ(make("Test").id, "test-3");
    EXPECT_EQ(make("TEST").id, "test-5");

    Instance pack = new_instance(root(), "Pack", "1.20.1", Loader::quilt, "0.26.0", "modrinth:xyz");
    EXPECT_EQ(pack.loader_version, "0.26.0");
    EXPECT_EQ(pack.source, "modrinth:xyz");
    EXPECT_EQ(pack.playtime_secs, 0u);
    EXPECT_TRUE(pack.sync_settings);
    EXPECT_EQ(pack.memory_mb, std::nullopt);

    EXPECT_EQ(error_of([&] { make(" \t "); }), "invalid instance name");
    // Versions that are empty or contain path separators are refused before anything is created.
    for (std::string version : {"../x", "a/b", "", "a\\b"})
        EXPECT_EQ(error_of([&] { new_instance(root(), "Ok", version, Loader::vanilla, {}, {}); }),
                  "invalid Minecraft version")
            << version;
}

TEST_F(InstanceStoreTest, ConcurrentCreationsOfOneNameGetDistinctIds) {
    constexpr int kThreads = 16;
    std::vector<std::string> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { made[t] = new_instance(root(), "Same", "1.21", Loader::vanilla, {}, {}).id; });
    for (auto& t : threads) t.join();
    // Sixteen simultaneous creations must yield sixteen different ids, and every one of them must
    // be listed.
    EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), std::size_t(kThreads));
    EXPECT_EQ(scan_instances(root()).size(), std::size_t(kThreads));
}

TEST_F(InstanceStoreTest, ConcurrentPlayTimeUpdatesLoseNoSecond) {
    Instance i = new_instance(root(), "Spiel", "1.21", Loader::vanilla, {}, {});
    constexpr int kThreads = 8, kTicks = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // 8 threads times 25 ticks of 3 seconds must add up to exactly 600 seconds, so each
            // update must read and write the record as one step.
            for (int k = 0; k < kTicks; ++k) update_instance(root(), i.id, 3);
        });
    // A rename running beside the ticks must not drop them, nor they it.
    threads.emplace_back([&] {
        for (int k = 0; k < kTicks; ++k)
            modify_instance(root(), i.id, [&](Instance& r) { r.name = "Spiel " + std::to_string(k); });
    });
    for (auto& t : threads) t.join();
    Instance after = load_instance(root(), i.id);
    EXPECT_EQ(after.playtime_secs, std::uint64_t(kThreads * kTicks * 3));
    // The renames run in order on one thread, so the last one ("Spiel 24") must survive the ticks.
    EXPECT_EQ(after.name, "Spiel " + std::to_string(kTicks - 1));
}

TEST_F(InstanceStoreTest, PlayTimeSaturatesAndZeroTouchesNothing) {
    // A zero update on a missing instance does nothing at all, while a nonzero one fails without
    // creating the folder.
    update_instance(root(), "no-such-instance", 0);
    EXPECT_FALSE(fs::exists(instance_dir(root(), "no-such-instance")));
    EXPECT_EQ(error_of([&] { update_instance(root(), "no-such-instance", 1); }),
              "instance not found: No such file or directory (os error 2)");

    Instance i = new_instance(root(), "Lang", "1.21", Loader::vanilla, {}, {});
    modify_instance(root(), i.id, [](Instance& r) { r.playtime_secs = UINT64_MAX - 5; });
    // UINT64_MAX - 5 plus 100 saturates at UINT64_MAX instead of wrapping around.
    update_instance(root(), i.id, 100);
    EXPECT_EQ(load_instance(root(), i.id).playtime_secs, UINT64_MAX);
    update_instance(root(), i.id, UINT64_MAX);
    Instance after = load_instance(root(), i.id);
    EXPECT_EQ(after.playtime_secs, UINT64_MAX);
    // Resetting the play time lets a whole-record comparison show that no other field changed.
    after.playtime_secs = i.playtime_secs;
    EXPECT_EQ(after, i);  // nothing else changed
}

TEST_F(InstanceStoreTest, ModifyWritesNothingWhenTheChangeFails) {
    Instance i = new_instance(root(), "Fest", "1.21", Loader::vanilla, {}, {});
    const std::string before = read_text(record_file(i.id));
    EXPECT_EQ(error_of([&] {
                  modify_instance(root(), i.id, [](Instance& r) {
                      r.name = "changed";
                      throw Error("refused");
                  });
              }),
              "refused");
    // The throwing change had already edited the copy it was given, yet the file stays byte for
    // byte the same.
    EXPECT_EQ(read_text(record_file(i.id)), before);
}

TEST_F(InstanceStoreTest, RemoveNeedsARecordAndTakesTheWholeFolder) {
    fs::create_directories(instance_game_dir(root(), "bare") / "mods");
    // A folder without a record is not removed, and its contents stay in place.
    EXPECT_EQ(error_of([&] { remove_instance(root(), "bare"); }), "not an instance directory");
    EXPECT_TRUE(fs::exists(instance_game_dir(root(), "bare") / "mods"));
    EXPECT_EQ(error_of([&] { remove_instance(root(), ".."); }), "bad instance id");

    Instance i = new_instance(root(), "Weg", "1.21", Loader::vanilla, {}, {});
    write_text(instance_game_dir(root(), i.id) / "saves" / "w" / "level.dat", "x");
    // Removal deletes the whole instance folder, including the game data inside it.
    remove_instance(root(), i.id);
    EXPECT_FALSE(fs::exists(instance_dir(root(), i.id)));
    // A play-time tick arriving after the removal does not bring the record back.
    EXPECT_THROW(update_instance(root(), i.id, 60), Error);
    EXPECT_FALSE(fs::exists(instance_dir(root(), i.id)));
}

}  // namespace
}  // namespace qm::store
