/*
 * Tests the settings store. ensure_data_dirs creates the data folders and loads settings.json;
 * sanitize_settings clamps each value or restricts it to a set; save_settings_file and
 * save_settings_changes write the file; settings_to_json and settings_from_json give the compact
 * reply form. Loading does not fail: a file that is no record yields the defaults with one stderr
 * line, and a single bad value takes its own default with a line naming the key. A save merges the
 * caller's change into the file as it is on disk. It keeps an unreadable file aside first and
 * refuses when it cannot open the file.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/settings.hpp"
#include "support/error_text.hpp"
#include "support/other_user.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

using test::read_text;
using test::write_text;

class SettingsTest : public test::DataDirTest {};

// Applies one change to a default-built Settings and sanitizes the result, so each clamp case
// below sets a single field.
Settings sanitized(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return sanitize_settings(s);
}

TEST_F(SettingsTest, FirstStartCreatesFoldersAndWritesNothing) {
    // A first start returns the sanitized defaults and creates the six folders. settings.json is
    // not written until a save.
    Settings s = ensure_data_dirs(root());
    EXPECT_EQ(s, sanitize_settings(default_settings()));
    for (const char* dir : {"instances", "libraries", "assets", "versions", "runtimes", "cache"})
        EXPECT_TRUE(fs::is_directory(root() / dir)) << dir;
    EXPECT_FALSE(fs::exists(settings_path(root())));
    EXPECT_TRUE(root().is_absolute());
}

TEST_F(SettingsTest, BlockedFolderStopsCreationButSettingsStillLoad) {
    // A plain file named "instances" makes folder creation fail. libraries must then be absent, so
    // creation stops at the first failure, yet the settings are still read.
    write_text(root() / "instances", "a file in the way");
    write_text(settings_path(root()), R"({"color":"blue"})");
    Settings s = ensure_data_dirs(root());
    EXPECT_EQ(s.color, "blue");
    EXPECT_FALSE(fs::exists(root() / "libraries"));
}

TEST_F(SettingsTest, FilesThatAreNoRecordGiveTheCompleteDefaults) {
    // Each of these is refused as a whole: a BOM, a repeated key, trailing text, an unclosed
    // object, a non-object, NUL bytes, and a valid record padded past 1 MiB.
    const std::string bad[] = {
        "\xEF\xBB\xBF{}",
        R"({"color":"red","color":"blue"})",
        R"({"color":"red"} x)",
        R"({"color":"red")",
        R"("just text")",
        std::string(8, '\0'),
        // A good record, but longer than a settings file may be (1 MiB).
        std::string(1 << 20, ' ') + R"({"color":"red"})",
    };
    for (const auto& text : bad) {
        // Only the first 80 bytes go into a failure message, since the last case is over a
        // megabyte.
        const std::string shown = text.substr(0, 80);
        write_text(settings_path(root()), text);
        EXPECT_EQ(ensure_data_dirs(root()), default_settings()) << shown;
        // A load never rewrites or removes a file it could not read.
        EXPECT_EQ(read_text(settings_path(root())), text) << "the bad file stays: " << shown;
    }
}

// A value of the wrong type, or beyond its type's range, takes its default
// alone, as a value beyond the sanitiser's range does; the start-up line
// names the file and the key.
TEST_F(SettingsTest, AValueOfTheWrongTypeFallsBackAloneAndIsNamed) {
    struct Case {
        std::string member;
        std::string error;
    };
    // Each member starts at column 69, after the fixed prefix. For "pixel_scale" the value sits at
    // 83: 69 plus 13 for the quoted key plus 1 for the colon. For modules, column 84 points inside
    // the map at the 1, yet the whole map takes its default.
    const Case cases[] = {
        {R"("pixel_scale":"2")", R"(pixel_scale: invalid type: string "2", expected u8 at line 1 column 83)"},
        {R"("pixel_scale":300)", "pixel_scale: invalid value: integer `300`, expected u8 at line 1 column 83"},
        {R"("pixel_scale":2.0)", "pixel_scale: invalid type: floating point `2.0`, expected u8 at line 1 column 83"},
        {R"("extra_jvm_args":null)", "extra_jvm_args: invalid type: null, expected a string at line 1 column 86"},
        {R"("modules":{"x":1})", "modules: invalid type: integer `1`, expected a boolean at line 1 column 84"},
        {R"("compact_lists":"yes")",
         R"(compact_lists: invalid type: string "yes", expected a boolean at line 1 column 85)"},
    };
    // The members around the bad one still load: language, java_path and setup_done before it, and
    // active_account after it.
    Settings expected;
    expected.language = "en";
    expected.java_path = "/opt/java/bin/java";
    expected.active_account = "abc";
    expected.setup_done = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        write_text(settings_path(root()), R"({"language":"en","java_path":"/opt/java/bin/java","setup_done":true,)" +
                                              c.member + R"(,"active_account":"abc"})");
        // stderr is collected from here, so the one start-up line can be compared exactly.
        test::StderrCapture err;
        EXPECT_EQ(ensure_data_dirs(root()), expected);
        EXPECT_EQ(err.take(),
                  "settings: " + settings_path(root()).string() + ": " + c.error + "; it takes its default\n");
    }
}

TEST_F(SettingsTest, TheStartUpLineNamesAFileThatIsNoRecord) {
    // Column 17 is the x after the closing brace and a blank. A file that is no record ends its
    // line with "using the defaults" rather than the per-value wording.
    write_text(settings_path(root()), R"({"color":"red"} x)");
    test::StderrCapture err;
    EXPECT_EQ(ensure_data_dirs(root()), default_settings());
    EXPECT_EQ(err.take(), "settings: " + settings_path(root()).string() +
                              ": trailing characters at line 1 column 17; using the defaults\n");
}

TEST_F(SettingsTest, PartialFileKeepsDefaultsAndSkipsUnknownKeys) {
    // The unknown "old_key", with its nested content, is skipped. A null java_path is taken as
    // unset, which is how a saved file writes it. Only color differs from the defaults.
    write_text(settings_path(root()), R"({"color":"blue","old_key":[1,{"a":null}],"java_path":null})");
    Settings s = ensure_data_dirs(root());
    Settings expected;
    expected.color = "blue";
    EXPECT_EQ(s, expected);
}

// A save replaces a file that does not read as settings, whole or in a
// value, only after keeping it beside as "settings.json.unreadable"; one it
// cannot keep is left as it is and the save fails, naming it.
TEST_F(SettingsTest, ASaveKeepsAFileThatDoesNotReadAndNeverReplacesOneItCannotOpen) {
    const fs::path file = settings_path(root());
    const fs::path kept = root() / "settings.json.unreadable";
    // Three kinds of file that do not read: one bad value, a cut-off record, and an oversize file.
    const std::string wrong_type = R"({"language":"en","pixel_scale":"2","java_path":"/opt/java/bin/java"})";
    for (const std::string& text : {wrong_type, std::string(R"({"language":"en",)"),
                                    std::string(1 << 20, ' ') + R"({"language":"en"})"}) {
        SCOPED_TRACE(text.substr(0, 40));
        write_text(file, text);
        // before holds what loaded, with defaults wherever a value failed; after differs only in
        // color.
        const Settings before = ensure_data_dirs(root());
        Settings after = before;
        after.color = "gold";
        // Every value that reads is kept, with the change.
        EXPECT_EQ(save_settings_changes(root(), before, after), after);
        // The kept copy is byte for byte the old file. It is removed each round so the next case
        // starts without one.
        EXPECT_EQ(read_text(kept), text);
        EXPECT_EQ(*read_settings_file(root()), after);
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        // The kept copy gets mode 0600, like the settings file itself.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        fs::remove(kept);
    }
    Settings expected;
    expected.color = "gold";

    // A FIFO in the file's place opens as no file: it stays, nothing is kept.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // The error names the path and says "not a regular file"; the FIFO is neither replaced nor
    // copied aside.
    EXPECT_EQ(test::error_of([&] { save_settings_changes(root(), default_settings(), expected); }),
              "settings not saved: " + file.string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(file));
    EXPECT_FALSE(fs::exists(kept));
    fs::remove(file);

    // One the user may not read.
    write_text(file, R"({"language":"en"})");
    // The home folder is opened so the other user can reach the file, and the only refusal left is
    // the file's own permission, os error 13.
    test::open_to_everyone(home());
    fs::permissions(file, fs::perms::none);
    // as_user_not_root gives no value when no user other than root is available; the test is then
    // skipped.
    const auto report = test::as_user_not_root(
        [&] { return test::error_of([&] { save_settings_changes(root(), ensure_data_dirs(root()), expected); }); });
    // Permissions are restored before the skip check, so the file is readable again on both paths.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    if (!report) GTEST_SKIP() << "no user who is not root can be had here";
    EXPECT_EQ(*report, "settings not saved: " + file.string() + ": Permission denied (os error 13)");
    // On a refused save the file keeps its content and no copy is made.
    EXPECT_EQ(read_text(file), R"({"language":"en"})");
    EXPECT_FALSE(fs::exists(kept));
}

TEST(SettingsErrors, NameTheKeyAndRecord) {
    auto error_of = [](std::string_view text) {
        try {
            parse_settings(text);
        } catch (const Error& e) {
            return e.chain();
        }
        return std::string("no error");
    };
    // The duplicate is reported at the second key, column 13, after {"color":1, and a blank.
    EXPECT_EQ(error_of(R"({"color":1, "color":2})"), "duplicate field `color` at line 1 column 13");
    EXPECT_EQ(error_of("true"), "invalid type: boolean `true`, expected struct Settings at line 1 column 1");
    // The argument form of a save takes no value of the wrong type.
    auto doc = json::Document::parse(R"({"pixel_scale":256})");
    EXPECT_EQ(test::error_of([&] { settings_from_json(doc.root()); }),
              "invalid value: integer `256`, expected u8 at line 1 column 16");
}

// Ranges shown: pixel_scale 1–4, parallel_downloads 1–32, default_memory_mb 512–65536, home_recent
// 0–6. color and season must come from fixed sets matched case-sensitively, so "Blue" becomes
// "auto" while "purple" stays. language "fr" becomes "de" and version_picker "x" becomes "fancy".
TEST(SettingsSanitize, ClampsAndValueSets) {
    EXPECT_EQ(sanitized([](Settings& s) { s.pixel_scale = 0; }).pixel_scale, 1);
    EXPECT_EQ(sanitized([](Settings& s) { s.pixel_scale = 9; }).pixel_scale, 4);
    EXPECT_EQ(sanitized([](Settings& s) { s.parallel_downloads = 0; }).parallel_downloads, 1);
    EXPECT_EQ(sanitized([](Settings& s) { s.parallel_downloads = 200; }).parallel_downloads, 32);
    EXPECT_EQ(sanitized([](Settings& s) { s.default_memory_mb = 100; }).default_memory_mb, 512u);
    EXPECT_EQ(sanitized([](Settings& s) { s.default_memory_mb = 100000; }).default_memory_mb, 65536u);
    EXPECT_EQ(sanitized([](Settings& s) { s.home_recent = 0; }).home_recent, 0);
    EXPECT_EQ(sanitized([](Settings& s) { s.home_recent = 9; }).home_recent, 6);
    EXPECT_EQ(sanitized([](Settings& s) { s.color = "Blue"; }).color, "auto");
    EXPECT_EQ(sanitized([](Settings& s) { s.color = "purple"; }).color, "purple");
    EXPECT_EQ(sanitized([](Settings& s) { s.season = "halloween"; }).season, "halloween");
    EXPECT_EQ(sanitized([](Settings& s) { s.season = "fall"; }).season, "auto");
    EXPECT_EQ(sanitized([](Settings& s) { s.language = "fr"; }).language, "de");
    EXPECT_EQ(sanitized([](Settings& s) { s.version_picker = "x"; }).version_picker, "fancy");
    // Module names over 32 characters are dropped. The defaults have four modules, so a
    // 33-character name leaves 4 and a 32-character one makes 5.
    EXPECT_EQ(sanitized([](Settings& s) { s.modules[std::string(33, 'm')] = true; }).modules.size(), 4u);
    EXPECT_EQ(sanitized([](Settings& s) { s.modules[std::string(32, 'm')] = false; }).modules.size(), 5u);
}

// close_on_launch is folded into after_start and is always cleared afterwards. true with "keep"
// becomes "close" and true with "minimize" stays. true with an unknown value gives "keep", so the
// fold takes effect only on a valid "keep". Matching is case-sensitive, so "Keep" is unknown and
// becomes "keep".
TEST(SettingsSanitize, AfterStartFoldsCloseOnLaunch) {
    struct Case {
        bool close;
        const char* after;
        const char* expected;
    };
    const Case cases[] = {{true, "keep", "close"},      {true, "minimize", "minimize"}, {true, "bogus", "keep"},
                          {false, "close", "close"},    {false, "Keep", "keep"}};
    for (const auto& c : cases) {
        Settings s;
        s.close_on_launch = c.close;
        s.after_start = c.after;
        s = sanitize_settings(s);
        EXPECT_EQ(s.after_start, c.expected) << c.after;
        EXPECT_FALSE(s.close_on_launch);
    }
}

TEST(SettingsSanitize, TextsAreCutAtCharacterBoundaries) {
    Settings s;
    // extra_jvm_args is cut to 2000 bytes. A multi-byte character that would straddle the limit is
    // dropped whole, so 1999 a's plus a two-byte character give 1999 a's.
    s.extra_jvm_args = std::string(2001, 'a');
    EXPECT_EQ(sanitize_settings(s).extra_jvm_args.size(), 2000u);
    s.extra_jvm_args = std::string(1999, 'a') + "\xC3\xA4";  // the 2000th byte starts "ä"
    EXPECT_EQ(sanitize_settings(s).extra_jvm_args, std::string(1999, 'a'));
    // curseforge_key has the same rule at 200 bytes, here with a three-byte character starting at
    // byte 200.
    s.curseforge_key = std::string(199, 'k') + "\xE2\x82\xAC";
    EXPECT_EQ(sanitize_settings(s).curseforge_key, std::string(199, 'k'));

    // Blanks, dots and underscores are removed from ms_client_id and the hyphen is kept. The
    // result is capped at 64 characters, and an id made only of removed characters becomes empty.
    s.ms_client_id = " ab.c_d-1 ";
    EXPECT_EQ(sanitize_settings(s).ms_client_id, "abcd-1");
    s.ms_client_id = std::string(70, 'x');
    EXPECT_EQ(sanitize_settings(s).ms_client_id.size(), 64u);
    s.ms_client_id = " ._ ";
    EXPECT_EQ(sanitize_settings(s).ms_client_id, "");
    s.ms_client_id = "";
    EXPECT_EQ(sanitize_settings(s).ms_client_id, "") << "an empty id stays empty";
}

TEST(SettingsSanitize, DiscordIdRules) {
    struct Case {
        std::string id;
        std::string kept;
    };
    // The application id is trimmed of blanks, non-ASCII ones included. It must then be 17 to 20
    // digits, not all zeros, and fit in an unsigned 64-bit value: 18446744073709551615 is kept and
    // one more is dropped.
    const Case cases[] = {
        {" \t123456789012345678 ", "123456789012345678"},
        {"\xC2\xA0" "12345678901234567\xE3\x80\x80", "12345678901234567"},
        {"1234567890123456", ""},
        {"123456789012345678901", ""},
        {"12345678901234567a", ""},
        {"00000000000000000", ""},
        {"18446744073709551616", ""},
        {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.discord_presence = true;
        s.discord_application_id = c.id;
        s = sanitize_settings(s);
        EXPECT_EQ(s.discord_application_id, c.kept) << c.id;
        // Presence stays on only when an id survives.
        EXPECT_EQ(s.discord_presence, !c.kept.empty()) << c.id;
    }
}

TEST_F(SettingsTest, SavedFileIsPrettyPrivateAndAtomic) {
    Settings s;
    s.active_account = "abc";
    s.modules = {{"worlds", true}, {"console", false}};
    save_settings_file(root(), s);
    std::string text = read_text(settings_path(root()));
    // The saved text is pretty-printed with two-space indents. modules comes first with its keys
    // sorted, then color.
    EXPECT_TRUE(text.starts_with("{\n  \"modules\": {\n    \"console\": false,\n    \"worlds\": true\n  },\n"
                                 "  \"color\": \"auto\",\n"));
    EXPECT_TRUE(text.ends_with("  \"discord_presence\": false,\n  \"discord_application_id\": \"\"\n}"));
    // An unset java_path is written as null.
    EXPECT_NE(text.find("\n  \"java_path\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"active_account\": \"abc\",\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(settings_path(root()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // After the save, settings.json is the only entry in root, so the temporary used for the write
    // is gone.
    for (const auto& entry : fs::directory_iterator(root()))
        EXPECT_EQ(entry.path().filename(), "settings.json") << "no temporary file is left";
    EXPECT_EQ(parse_settings(text), s);

    s.modules.clear();
    // An empty module map is written as {} on one line.
    save_settings_file(root(), s);
    EXPECT_TRUE(read_text(settings_path(root())).starts_with("{\n  \"modules\": {},\n"));
}

TEST_F(SettingsTest, DefaultFileListsTheFourModulesInOrder) {
    // The defaults hold four modules, written in sorted order.
    save_settings_file(root(), default_settings());
    EXPECT_TRUE(read_text(settings_path(root()))
                    .starts_with("{\n  \"modules\": {\n    \"console\": true,\n    \"discover\": true,\n"
                                 "    \"screenshots\": true,\n    \"worlds\": true\n  },"));
}

TEST_F(SettingsTest, CurseForgeKeyIsSealedAtRest) {
    const std::string key = "$2a$10$secretCurseForgeKeyValue";
    Settings s;
    s.curseforge_key = key;
    save_settings_file(root(), s);
    std::string text = read_text(settings_path(root()));
    // The saved text must not contain the key, yet a load opens it again, and the reply form
    // carries it plain.
    EXPECT_EQ(text.find("secretCurseForgeKeyValue"), std::string::npos);
    EXPECT_EQ(ensure_data_dirs(root()).curseforge_key, key);
    EXPECT_NE(settings_to_json(s).find(key), std::string::npos) << "the reply form carries the plain key";

    // A plain key written by an earlier file still reads and is sealed at the next save.
    write_text(settings_path(root()), R"({"curseforge_key":"plain-key"})");
    Settings loaded = ensure_data_dirs(root());
    EXPECT_EQ(loaded.curseforge_key, "plain-key");
    save_settings_file(root(), loaded);
    EXPECT_EQ(read_text(settings_path(root())).find("plain-key"), std::string::npos);

    // Another user's key (a copied data folder) opens nothing; the rest still loads.
    save_settings_file(root(), s);
    // With seal.key gone from the platform config folder, the sealed value loads as empty while
    // the other values load.
    fs::remove(platform::config_dir() / "seal.key");
    Settings other = ensure_data_dirs(root());
    EXPECT_EQ(other.curseforge_key, "");
}

// Two launchers on one data folder, each holding the settings as they were
// before either saved: each window's change comes through the other's save.
TEST_F(SettingsTest, ChangesOfTwoLaunchersMergeModuleByModule) {
    const std::string id = "123456789012345678";
    Settings start;
    start.discord_application_id = id;
    start.modules["extra"] = true;
    // The file starts with an application id and an extra module, and both windows hold start as
    // their before.
    save_settings_file(root(), start);

    // Each turns off a module of its own; the front end sends the whole map.
    Settings first = start;
    first.modules["discover"] = false;
    // save_settings_changes applies what changed between before and after onto the file as it is
    // now, and returns the merged result.
    first = save_settings_changes(root(), start, first);
    Settings second = start;
    second.modules["screenshots"] = false;
    second.modules.erase("extra");
    second.modules["mine"] = true;
    second = save_settings_changes(root(), start, second);
    // Module by module: discover is off from the first window; screenshots off, extra removed and
    // mine added from the second. Untouched defaults stay true.
    const std::map<std::string, bool> both{
        {"console", true}, {"discover", false}, {"mine", true}, {"screenshots", false}, {"worlds", true}};
    EXPECT_EQ(second.modules, both);
    EXPECT_EQ(*read_settings_file(root()), second);

    // The first removes the Discord id; the second, not knowing, turns the
    // presence on: refused, and the file keeps the removal.
    Settings removed = first;
    removed.discord_application_id = "";
    first = save_settings_changes(root(), first, removed);
    Settings presence = second;
    presence.discord_presence = true;
    // The second window's presence change is refused, because the id it relies on was removed in
    // the meantime.
    EXPECT_EQ(test::error_of([&] { save_settings_changes(root(), second, presence); }),
              "another launcher removed the Discord Application ID: Discord Application ID must contain 17–20 digits");
    EXPECT_EQ(*read_settings_file(root()), first);

    // The other way round: a presence turned on elsewhere goes off with the
    // id removed here, as the sanitiser turns it off for every removed id.
    Settings with_id = first;
    with_id.discord_application_id = id;
    with_id.discord_presence = true;
    // The first window restores the id and turns presence on, while the second still holds neither
    // change.
    first = save_settings_changes(root(), first, with_id);
    removed = second;
    removed.discord_application_id = "";
    second = save_settings_changes(root(), second, removed);
    // Removing the id in the second window turns off the presence that the first window had turned
    // on.
    EXPECT_FALSE(second.discord_presence);
    EXPECT_EQ(second.discord_application_id, "");
    EXPECT_EQ(*read_settings_file(root()), second);
}

// The reply form has no blanks and reads back to the same Settings through settings_from_json.
TEST_F(SettingsTest, ReplyFormIsCompactAndReadsBack) {
    Settings s;
    s.java_path = "/usr/bin/java";
    std::string reply = settings_to_json(s);
    EXPECT_EQ(reply.find(' '), std::string::npos);
    auto doc = json::Document::parse(reply);
    EXPECT_EQ(settings_from_json(doc.root()), s);
}

}  // namespace
}  // namespace qm::store
