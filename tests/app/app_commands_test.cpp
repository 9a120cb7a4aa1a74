/*
 * Drives the launcher's commands through `call`, which answers an ok flag and a body, and checks
 * their effects on files, memory and the recording shell. Settings saves are checked for refusing
 * bad Discord ids, trimming and capping values, keeping changes another launcher wrote to the
 * file, keeping good values of a partly wrong file, and leaving memory and presence alone when the
 * write fails. Link opening, the file pickers, restarting through an AppImage and telling whether
 * an AppImage belongs to this process are also covered. Tests that use app() call start() first;
 * the link and AppImage helpers are also called directly, without a started app.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/fake_xdg_open.hpp"
#include "app/launcher_path.hpp"
#include "app/links.hpp"
#include "core/store/paths.hpp"
#include "support/env_var.hpp"
#include "support/process_util.hpp"
#include "support/recording_shell.hpp"
#include "support/stderr_capture.hpp"

namespace qm::app {
namespace {

using test::call;
using test::EnvVar;
using test::read_text;
using test::write_text;

class AppCommandsTest : public test::AppTest {
protected:
    // Starts from the full default settings, overwrites only the keys named in `changes` and wraps
    // the result as {"settings": ...}, so a test names just the options it cares about;
    // {"color":"dark"} gives every default with color replaced.
    std::string settings_args(const std::string& changes) {
        auto value = store::settings_value(store::default_settings());
        auto patch = json::Value::parse(changes);
        for (auto& [k, v] : patch.items()) value[k] = v;
        return R"({"settings":)" + json::dump_compact(value) + "}";
    }
};

TEST_F(AppCommandsTest, SaveSettingsRefusesABadDiscordIdAndChangesNothing) {
    start();
    const std::string before = json::dump_compact(store::settings_value(app().settings.copy()));
    // Sixteen digits is too short, twenty-one too long, the third has a letter, eighteen zeros is
    // refused although its length fits, and the last is empty; presence is switched on in every
    // case, so the id must be valid.
    for (const char* id : {"1234567890123456", "123456789012345678901", "12345678901234567a", "000000000000000000",
                           ""}) {
        auto a = call(app(), "save_settings",
                      settings_args(R"({"discord_presence":true,"color":"dark","discord_application_id":")" +
                                    std::string(id) + "\"}"));
        EXPECT_FALSE(a.ok) << id;
        EXPECT_EQ(a.body, "Discord Application ID must contain 17–20 digits") << id;
    }
    // A refused save writes no file at all and leaves the in-memory settings exactly as they were
    // before the first attempt.
    EXPECT_FALSE(fs::exists(store::settings_path(root())));
    EXPECT_EQ(json::dump_compact(store::settings_value(app().settings.copy())), before);
    EXPECT_FALSE(app().presence.get().enabled);
}

TEST_F(AppCommandsTest, SaveSettingsWritesSanitisesAndAppliesPresence) {
    start();
    // The id comes with spaces around it and parallel_downloads far above its limit; the answer
    // shows the trimmed id and the value capped at 32.
    auto a = call(app(), "save_settings",
                  settings_args(R"({"discord_presence":true,"discord_application_id":" 123456789012345678 ",
                                    "parallel_downloads":200})"));
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.json()["discord_application_id"], "123456789012345678");
    EXPECT_EQ(a.json()["parallel_downloads"], 32);
    auto stored = store::parse_settings(read_text(store::settings_path(root())));
    EXPECT_EQ(stored.discord_application_id, "123456789012345678");
    // The file, the in-memory copy and the answer of get_settings all agree with what
    // save_settings answered.
    EXPECT_EQ(stored, app().settings.copy());
    EXPECT_EQ(call(app(), "get_settings").body, a.body);
    Presence p = app().presence.get();
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.app_id, "123456789012345678");

    // Presence off: an invalid id is no error, it is cleared.
    a = call(app(), "save_settings",
             settings_args(R"({"discord_presence":false,"discord_application_id":"12x"})"));
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.json()["discord_application_id"], "");
    EXPECT_FALSE(app().presence.get().enabled);
}

// Another launcher on the same data folder saved a change of its own since
// this one read the settings: a save from this window keeps it.
TEST_F(AppCommandsTest, SaveSettingsKeepsWhatAnotherLauncherSavedMeanwhile) {
    start();
    // Writes straight to the file behind the app's back, as a second launcher would; the later
    // save changes only the language, yet the stored color stays gold, so the save starts from the
    // file's current content.
    store::Settings other = app().settings.copy();
    other.color = "gold";
    store::save_settings_file(root(), other);
    auto a = call(app(), "save_settings", settings_args(R"({"language":"en"})"));
    ASSERT_TRUE(a.ok) << a.body;
    auto stored = store::parse_settings(read_text(store::settings_path(root())));
    EXPECT_EQ(stored.color, "gold");
    EXPECT_EQ(stored.language, "en");
    EXPECT_EQ(stored, app().settings.copy());
    EXPECT_EQ(a.json()["color"], "gold");
}

// A value of the wrong type falls back alone at start-up, named with its
// file; the next save of one option keeps every other value and the file as
// it was beside it.
TEST_F(AppCommandsTest, ASaveKeepsEveryValueOfAFileWithOneOfTheWrongType) {
    // The file exists before start(), so loading meets pixel_scale as a string where a number is
    // expected.
    const fs::path path = store::settings_path(root());
    const std::string text = R"({"language":"en","java_path":"/opt/java/bin/java","extra_jvm_args":"-Xss4m",)"
                             R"("active_account":"abc","setup_done":true,"pixel_scale":"2"})";
    write_text(path, text);
    test::StderrCapture err;
    start();
    // The warning names the file, the key, the reader's own error with its position, and says the
    // value takes its default.
    EXPECT_THAT(err.take(), testing::HasSubstr("settings: " + path.string() +
                                               R"(: pixel_scale: invalid type: string "2", expected u8 at )"
                                               "line 1 column 132; it takes its default\n"));
    auto current = store::settings_value(app().settings.copy());
    current["color"] = "gold";
    auto a = call(app(), "save_settings", R"({"settings":)" + json::dump_compact(current) + "}");
    ASSERT_TRUE(a.ok) << a.body;

    // A default Settings plus the file's good values and the new color; pixel_scale keeps its
    // default because the string was dropped.
    store::Settings expected;
    expected.language = "en";
    expected.java_path = "/opt/java/bin/java";
    expected.extra_jvm_args = "-Xss4m";
    expected.active_account = "abc";
    expected.setup_done = true;
    expected.color = "gold";
    EXPECT_EQ(store::parse_settings(read_text(path)), expected);
    EXPECT_EQ(app().settings.copy(), expected);
    // The text as it stood before the save is kept unchanged beside the settings file.
    EXPECT_EQ(read_text(root() / "settings.json.unreadable"), text);
}

TEST_F(AppCommandsTest, AFailedSettingsWriteLeavesMemoryAndPresenceAlone) {
    start();
    // A folder with content where the file belongs: the rename onto it fails.
    write_text(store::settings_path(root()) / "blocker", "x");
    const auto before = app().settings.copy();
    const auto presence_before = app().presence.get();
    // Asks to switch presence on with a valid id, so the test can see that a failed write applies
    // no presence either.
    auto a = call(app(), "save_settings",
                  settings_args(R"({"color":"dark","discord_presence":true,
                                    "discord_application_id":"123456789012345678"})"));
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.body.empty());
    EXPECT_EQ(app().settings.copy(), before);
    EXPECT_EQ(app().presence.get(), presence_before);
}

TEST_F(AppCommandsTest, OpenUrlRefusesAllButPlainHttpsLinks) {
    test::FakeXdgOpen xdg;
    start();
    const std::string long_link = "https://example.com/" + std::string(2001 - 20, 'a');
    // Refused in turn: plain http, a space, a tab, a no-break space and a line separator in UTF-8,
    // non-web schemes, a relative path, a leading dash, user info before the host, a backslash
    // before an @, and the over-long link.
    for (std::string link : {std::string("http://example.com"), std::string("https://exa mple.com"),
                             std::string("https://example.com/a\tb"), std::string("https://example.com/\xc2\xa0"),
                             std::string("https://example.com/\xe2\x80\xa8"), std::string("javascript:alert(1)"),
                             std::string("file:///etc/passwd"), std::string("/relative/path"),
                             std::string("-https://x"), std::string("https://user@example.com/"),
                             std::string("https://example.com\\@evil.com/"), long_link}) {
        auto a = call(app(), "open_url", json::dump_compact({{"url", link}}));
        EXPECT_FALSE(a.ok) << link;
        EXPECT_EQ(a.body, "only https links can be opened") << link;
    }
    // The fake xdg-open recorded no call for any refused link.
    EXPECT_TRUE(xdg.opened(1, std::chrono::milliseconds(100)).empty());

    EXPECT_FALSE(is_openable_link("https://example.com/\xff"));  // not UTF-8 (JSON text never carries it)
    // Exactly 2000 bytes and an upper-case scheme pass; the text goes on as written.
    EXPECT_TRUE(is_openable_link(long_link.substr(0, 2000)));
    auto a = call(app(), "open_url", R"({"url":"HTTPS://Example.com/Seite?q=1"})");
    EXPECT_TRUE(a.ok) << a.body;
    // The link reaches xdg-open as written, upper case included.
    EXPECT_EQ(xdg.opened(), std::vector<std::string>{"HTTPS://Example.com/Seite?q=1"});
}

// The page offers a link exactly when open_url opens it: its test reads this table too.
TEST(OpenableLinks, FollowTheTableThePageShares) {
    // The table lies in the app folder next to the fixtures folder; at least ten cases are
    // required, so an emptied table cannot pass unnoticed.
    const auto table = json::Value::parse(read_text(fs::path(QM_FIXTURES_DIR).parent_path() / "app" / "openable_links.json"));
    ASSERT_GE(table.at("cases").size(), 10u);
    for (const auto& c : table.at("cases")) {
        const auto url = c.at("url").get<std::string>();
        EXPECT_EQ(is_openable_link(url), c.at("open").get<bool>()) << url;
    }
}

TEST_F(AppCommandsTest, PickersAskTheShellWithTheirFilter) {
    start();
    // Answers are used in queue order: a full path, a cancelled dialog, then a relative path; both
    // of the last two come back to the page as null.
    shell.queue_dialog_answer(home() / "pack.mrpack");
    shell.queue_dialog_answer(std::nullopt);
    shell.queue_dialog_answer(fs::path("relative.png"));
    EXPECT_EQ(call(app(), "pick_pack_file").json(), (home() / "pack.mrpack").string());
    EXPECT_EQ(call(app(), "pick_image").body, "null");
    EXPECT_EQ(call(app(), "pick_image").body, "null");  // not a full local path
    auto dialogs = shell.dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    // The third dialog's filters are not checked; the first two show the pack filter and the image
    // filter.
    ASSERT_EQ(dialogs[0].filters.size(), 1u);
    EXPECT_EQ(dialogs[0].filters[0].name, "Modpack");
    EXPECT_EQ(dialogs[0].filters[0].extensions, (std::vector<std::string>{"mrpack", "zip"}));
    EXPECT_EQ(dialogs[1].filters[0].name, "Bild");
    EXPECT_EQ(dialogs[1].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));
}

TEST_F(AppCommandsTest, RestartStartsTheAppImageAndExits) {
    start();
    fs::path marker = home() / "restarted";
    // The script writes a .part file and renames it, so the marker appears only once complete and
    // the wait below never reads half a file.
    fs::path image = home() / "Quillmarsh.AppImage";
    // Notes its argument count, its input and its error output, then appears at once.
    write_text(image, "#!/bin/sh\n{ echo \"$#\"; readlink /proc/self/fd/0; readlink /proc/self/fd/2; } > '" +
                          marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() +
                          "'\n");
    ::chmod(image.c_str(), 0755);
    test::RunningFromAppImage env(image);
    auto a = call(app(), "restart_app");
    EXPECT_TRUE(a.ok) << a.body;
    // After starting the image, restart asks the shell to exit with code 0.
    EXPECT_EQ(shell.exit_code(), 0);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(marker); }));
    // Started without arguments, input from nothing, our own error output.
    EXPECT_EQ(read_text(marker), "0\n/dev/null\n" + fs::read_symlink("/proc/self/fd/2").string() + "\n");
}

TEST_F(AppCommandsTest, ARestartThatCannotStartKeepsTheLauncherOpen) {
    start();
    fs::path image = home() / "Quillmarsh.AppImage";
    // Not made executable, so starting it fails.
    write_text(image, "not executable");
    test::RunningFromAppImage env(image);
    auto a = call(app(), "restart_app");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.body.starts_with("cannot start ")) << a.body;
    // No exit was asked of the shell: the launcher stays open.
    EXPECT_EQ(shell.exit_code(), std::nullopt);
}

TEST_F(AppCommandsTest, AppImagePathNeedsAnExistingPath) {
    test::RunningFromAppImage env(home() / "gone.AppImage");
    // A path that does not exist gives no AppImage, while launcher_path still answers a value.
    EXPECT_EQ(appimage_path(), std::nullopt);
    EXPECT_TRUE(launcher_path().has_value());  // what restart falls back to
}

// Programs started from an AppImage inherit its variables: only the one whose
// mount holds the running executable is ours.
TEST_F(AppCommandsTest, TheAppImageIsOursOnlyWhenTheExecutableLiesInItsMount) {
    // The mount .mount_ab has a sibling .mount_abc whose name starts the same way, and mount-link
    // is a symlink to the mount.
    const fs::path image = home() / "Other.AppImage";
    write_text(image, "image");
    const fs::path mount = home() / "tmp" / ".mount_ab";
    fs::create_directories(mount / "usr" / "bin");
    fs::create_directories(home() / "tmp" / ".mount_abc" / "usr" / "bin");
    fs::create_directory_symlink(mount, home() / "mount-link");
    const std::string img = image.string();
    // One call of appimage_for: the APPIMAGE and APPDIR values, the executable's path, and whether
    // the image counts as ours.
    struct Case {
        const char* name;
        const char* appimage;
        std::string appdir;
        fs::path exe;
        bool ours;
    } cases[] = {
        {"inside", img.c_str(), mount.string(), mount / "usr" / "bin" / "quillmarsh", true},
        {"inside, APPDIR through a link", img.c_str(), (home() / "mount-link").string(),
         mount / "usr" / "bin" / "quillmarsh", true},
        {"another program's mount", img.c_str(), mount.string(), "/usr/bin/quillmarsh", false},
        {"a mount whose name starts alike", img.c_str(), mount.string(),
         home() / "tmp" / ".mount_abc" / "usr" / "bin" / "quillmarsh", false},
        {"the mount itself", img.c_str(), mount.string(), mount, false},
        {"no APPDIR", img.c_str(), "", mount / "usr" / "bin" / "quillmarsh", false},
        {"no APPIMAGE", nullptr, mount.string(), mount / "usr" / "bin" / "quillmarsh", false},
        {"APPIMAGE is a folder", mount.c_str(), mount.string(), mount / "usr" / "bin" / "quillmarsh", false},
    };
    for (const auto& c : cases) {
        write_text(mount / "usr" / "bin" / "quillmarsh", "exe");
        write_text(home() / "tmp" / ".mount_abc" / "usr" / "bin" / "quillmarsh", "exe");
        // Ours only when APPIMAGE names an existing file that is not a folder, APPDIR is set, and
        // the executable lies below the mount after links are resolved; the mount itself and
        // .mount_abc, which only shares a name prefix, do not count.
        auto got = appimage_for(c.appimage, c.appdir.c_str(), c.exe);
        EXPECT_EQ(got.has_value(), c.ours) << c.name;
        if (got) {
            EXPECT_EQ(*got, image) << c.name;
        }
    }

    // This process runs from no AppImage: an inherited APPIMAGE is left alone.
    EnvVar inherited("APPIMAGE", img);
    EnvVar appdir("APPDIR", mount.string());
    // Both variables point at a real image and mount, but the test binary lies outside that mount,
    // so no AppImage is reported.
    EXPECT_EQ(appimage_path(), std::nullopt);
}

}  // namespace
}  // namespace qm::app
