/*
 * Tests how a launch is put together. `build_launch_plan` combines a prepared version, a login
 * session, an instance and settings into the java path, the game folder and the full argument
 * list. The steps are also tested one by one: `launch_classpath` joins the jars, `memory_flags`
 * picks the heap sizes, and `launch_placeholders` with `expand_placeholders` fills `${...}` keys.
 * Version files are parsed from the fixtures folder, and every expected path lies under the data
 * root `/d`.
 */
#include "core/session/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/game/libraries.hpp"
#include "core/net/endpoints.hpp"
#include "core/game/version_json.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

using test::error_of;
using Args = std::vector<std::string>;

const fs::path data = "/d";

// Gives the name, uuid, access token and user type that appear after `--username`, `--uuid`,
// `--accessToken` and `--userType`.
LoginSession login() { return {"Steve", "0123abcd", "SECRET-TOKEN", "msa"}; }

// The middle library is not on the class path, so a correct `-cp` must leave it out while keeping
// `a.jar` before `b.jar`.
game::PreparedVersion prepared(const std::string& version_file) {
    game::PreparedVersion p;
    p.version = game::parse_version_file(test::read_text(fs::path(QM_FIXTURES_DIR) / version_file));
    p.game_dir = "/d/instances/pack/minecraft";
    p.natives_path = "/d/instances/pack/natives";
    p.java = "/usr/bin/java";
    auto lib = [](const char* path, bool on_classpath) {
        game::LibraryFile f;
        f.path = path;
        f.on_classpath = on_classpath;
        return f;
    };
    p.libraries = {lib("/d/libraries/a.jar", true), lib("/d/libraries/natives.jar", false),
                   lib("/d/libraries/b.jar", true)};
    return p;
}

// With no memory and no JVM arguments set, the settings' defaults apply.
store::Instance instance(std::optional<std::uint32_t> memory = std::nullopt,
                         std::optional<std::string> jvm_args = std::nullopt) {
    store::Instance i;
    i.id = "pack";
    i.memory_mb = memory;
    i.jvm_args = std::move(jvm_args);
    return i;
}

TEST(CommandLine, ModernVersionGivesTheWholeArgumentListInOrder) {
    store::Settings settings;
    // Runs of spaces and tabs separate the arguments, and leading or trailing ones make no empty
    // argument.
    settings.extra_jvm_args = " \t-Dfirst=1\t-Dsecond=2  ";
    auto plan = build_launch_plan(data, prepared("versions/1.17.1.json"), login(),
                                  instance(std::nullopt, "-Dn=${natives_directory}\xE3\x80\x80-Dk=${no_such_key}"), settings);
    // The class path lists the class-path libraries in order and ends with
    // `<data>/versions/<id>/<id>.jar`.
    const std::string cp = "/d/libraries/a.jar:/d/libraries/b.jar:/d/versions/1.17.1/1.17.1.jar";
    // The order is memory flags, then the settings' arguments, then the instance's, then the
    // version's JVM arguments, the class path, the main class and the game arguments.
    Args expected = {"-Xmx4096M", "-Xms1024M", "-Dfirst=1", "-Dsecond=2",
                     "-Dn=/d/instances/pack/natives", "-Dk=${no_such_key}",
                     // the version's own: rules for other systems and x86 left out
                     "-Djava.library.path=/d/instances/pack/natives", "-Dminecraft.launcher.brand=quillmarsh",
                     "-Dminecraft.launcher.version=" QM_VERSION, "-cp", cp,
                     "net.minecraft.client.main.Main",
                     "--username", "Steve", "--version", "1.17.1", "--gameDir", "/d/instances/pack/minecraft",
                     "--assetsDir", "/d/assets", "--assetIndex", "1.17", "--uuid", "0123abcd",
                     "--accessToken", "SECRET-TOKEN", "--userType", "msa", "--versionType", "release"};
    EXPECT_EQ(plan.args, expected);
    EXPECT_EQ(plan.java, "/usr/bin/java");
    EXPECT_EQ(plan.game_dir, "/d/instances/pack/minecraft");
}

TEST(CommandLine, OldVersionGetsTheLegacyJvmArgumentsAndSplitGameArguments) {
    store::Settings settings;
    // A 1024 MB instance gives `-Xms256M`, a quarter of the maximum.
    auto plan = build_launch_plan(data, prepared("versions/1.7.10.json"), login(), instance(1024), settings);
    Args expected = {"-Xmx1024M", "-Xms256M", "-Djava.library.path=/d/instances/pack/natives", "-cp",
                     "/d/libraries/a.jar:/d/libraries/b.jar:/d/versions/1.7.10/1.7.10.jar",
                     "net.minecraft.client.main.Main",
                     "--username", "Steve", "--version", "1.7.10", "--gameDir", "/d/instances/pack/minecraft",
                     "--assetsDir", "/d/assets", "--assetIndex", "1.7.10", "--uuid", "0123abcd",
                     "--accessToken", "SECRET-TOKEN", "--userProperties", "{}", "--userType", "msa"};
    EXPECT_EQ(plan.args, expected);
}

TEST(CommandLine, AJarThatTheVersionNamesTwiceIsOnTheClassPathOnce) {
    // The real version file lists LWJGL and text2speech plain and again with
    // their natives, naming the same jars: 44 class-path libraries, 36 jars.
    auto p = prepared("versions/1.17.1.json");
    // This builds the full library list from the version file, so the duplicate listings are real
    // ones.
    p.libraries = game::collect_library_jobs(data, p.version.libraries, false, net::Endpoints{});
    std::vector<std::string> entries;
    const std::string cp = launch_classpath(data, p);
    // `end` is clamped to the size, so the last entry is taken and the loop stops when `start`
    // passes the size.
    for (std::size_t start = 0, end; start <= cp.size(); start = end + 1) {
        end = std::min(cp.find(':', start), cp.size());
        entries.push_back(cp.substr(start, end - start));
    }
    EXPECT_EQ(std::count_if(p.libraries.begin(), p.libraries.end(), [](const auto& l) { return l.on_classpath; }), 44);
    // 36 distinct jars plus the version jar make 37 entries.
    ASSERT_EQ(entries.size(), 37u);
    EXPECT_EQ(std::set(entries.begin(), entries.end()).size(), entries.size());
    EXPECT_EQ(entries.back(), "/d/versions/1.17.1/1.17.1.jar");
    // Each keeps the place of its first listing (the second lists stb after tinyfd).
    std::vector<std::string> lwjgl;
    for (const auto& e : entries)
        if (e.starts_with("/d/libraries/org/lwjgl/")) lwjgl.push_back(fs::path(e).filename().string());
    EXPECT_EQ(lwjgl, (std::vector<std::string>{"lwjgl-3.2.2.jar", "lwjgl-jemalloc-3.2.2.jar", "lwjgl-openal-3.2.2.jar",
                                               "lwjgl-opengl-3.2.2.jar", "lwjgl-glfw-3.2.2.jar", "lwjgl-stb-3.2.2.jar",
                                               "lwjgl-tinyfd-3.2.2.jar"}));
}

TEST(CommandLine, MemoryFlags) {
    struct Case {
        std::optional<std::uint32_t> memory;
        std::uint32_t fallback;
        const char* xmx;
        const char* xms;
    };
    // The initial heap is a quarter of the maximum with a 256 MB floor: 1028 gives 257, 512 gives
    // 128 raised to 256, and an unset memory uses `default_memory_mb`.
    for (const Case& c : {Case{std::nullopt, 4096, "-Xmx4096M", "-Xms1024M"}, Case{1024, 4096, "-Xmx1024M", "-Xms256M"},
                          Case{1028, 4096, "-Xmx1028M", "-Xms257M"}, Case{512, 4096, "-Xmx512M", "-Xms256M"},
                          Case{std::nullopt, 2048, "-Xmx2048M", "-Xms512M"}}) {
        store::Settings settings;
        settings.default_memory_mb = c.fallback;
        auto [xmx, xms] = memory_flags(instance(c.memory), settings);
        EXPECT_EQ(xmx, c.xmx);
        EXPECT_EQ(xms, c.xms) << xmx;
    }
}

TEST(CommandLine, AssetFolderFollowsTheIndexName) {
    struct Case {
        const char* version;
        const char* index;
        const char* game_assets;
    };
    for (const Case& c : {
             // An index named legacy or pre-1.6 gives `virtual/<name>`, and any other name gives
             // the assets root. `assetIndex.id` wins over `assets`, and with neither the name is
             // legacy.
             Case{R"({"assetIndex":{"id":"legacy","url":""}})", "legacy", "/d/assets/virtual/legacy"},
             Case{R"({"assetIndex":{"id":"pre-1.6","url":""},"assets":"17"})", "pre-1.6", "/d/assets/virtual/pre-1.6"},
             Case{R"({"assetIndex":{"id":"17","url":""}})", "17", "/d/assets"},
             Case{R"({"assets":"pre-1.6"})", "pre-1.6", "/d/assets/virtual/pre-1.6"},
             Case{R"({})", "legacy", "/d/assets/virtual/legacy"},
         }) {
        game::PreparedVersion p;
        p.version = game::parse_version_file(c.version);
        auto table = launch_placeholders(data, p, login(), "");
        EXPECT_EQ(expand_placeholders("${assets_index_name} ${game_assets} ${assets_root}", table),
                  std::string(c.index) + " " + c.game_assets + " /d/assets")
            << c.version;
    }
}

TEST(CommandLine, PlaceholdersAreAppliedOnceEachInTableOrder) {
    // `a`'s value names itself and the later key `b`; `c`'s value is a lone `$`.
    PlaceholderTable table = {{"a", "${b}${a}"}, {"b", "B"}, {"c", "$"}};
    struct Case {
        const char* in;
        const char* out;
    };
    // Keys are applied in table order: `${a}` becomes `${b}${a}`, and `b`'s later turn gives
    // `B${a}`. In `${c}{b}`, `c` comes after `b`, so the `${b}` it forms stays. Unknown keys and
    // malformed markers stay unchanged.
    for (const Case& c : {Case{"${a}", "B${a}"},  // a later key inside a value is filled, an earlier one is not
                          Case{"x${b}y${b}", "xByB"}, Case{"${c}{b}", "${b}"}, Case{"$b ${ b} ${unknown}", "$b ${ b} ${unknown}"},
                          Case{"", ""}})
        EXPECT_EQ(expand_placeholders(c.in, table), c.out) << c.in;
}

TEST(CommandLine, BadVersionIdFailsTheBuild) {
    auto p = prepared("versions/1.17.1.json");
    // An id with `../` fails the build with `bad version id`.
    p.version.id = "../x";
    EXPECT_EQ(error_of([&] { build_launch_plan(data, p, login(), instance(), store::Settings{}); }), "bad version id");
}

}  // namespace
}  // namespace qm::session
