/*
 * Exercises the library-resolution code that turns a parsed version file into files to download
 * and unpack: rule evaluation, Maven name to path mapping, collection of library jobs with their
 * URLs, classpath and extract flags, client jar jobs, argument building, and unpacking of natives
 * jars into a per-instance folder. Version JSON is built inline or read from fixtures and passed
 * through parse_version_file, so every check goes through the same parser as real files. Natives
 * tests build real zip archives with libzip and then inspect the resulting folder on disk,
 * including links, modification times and what lies outside it. The rule and collection
 * expectations match a Linux x86_64 host.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>
#include <zip.h>

#include "core/game/libraries.hpp"
#include "core/store/paths.hpp"
#include "game/game_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

// Wraps the given JSON array as the rules of a single library in a minimal version file and
// returns those parsed rules, so each table row only has to spell out the array.
std::vector<Rule> rules(std::string_view text) {
    return parse_version_file(R"({"libraries":[{"rules":)" + std::string(text) + "}]}").libraries[0].rules;
}

using testing::error_of;
using testing::fixture;

// Rules are matched case by case: the last rule whose os and features match decides, and with no
// matching rule the library is refused. Name, arch and action are compared exactly, so "Linux" and
// "Allow" never match. The bool passed to rules_allow is the has_custom_resolution flag;
// is_demo_user: true is never met. For example, allow then disallow-osx gives true because the
// second rule does not match on Linux.
TEST(Rules, Table) {
    struct Case {
        const char* rules;
        bool feature;
        bool allowed;
    };
    const Case cases[] = {
        {"[]", false, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false, true},
        {R"([{"action":"disallow","os":{"name":"osx"}}])", false, false},  // no rule applies
        {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
        {R"([{"action":"allow","os":{"name":"Linux"}}])", false, false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false, false},
        {R"([{"action":"allow","os":{"name":"linux","arch":"x86_64"}}])", false, true},
        {R"([{"action":"Allow"}])", false, false},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", false, false},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, true},
        {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", false, true},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false, false},
        {R"([{"action":"allow","features":{"is_demo_user":false}}])", false, true},
        {R"([{"action":"allow","os":{"name":"windows"}},{"action":"allow"}])", false, true},
    };
    // The rules text is streamed into each failure message so a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(rules_allow(rules(c.rules), c.feature), c.allowed) << c.rules;
}

// A name splits on ':' into group, artifact, version and an optional classifier, with an optional
// "@ext" suffix replacing "jar". For example, "a.b:c:1:natives-windows@zip" gives group a/b, file
// c-1-natives-windows.zip. A fifth field is dropped, and fewer than three fields is an error
// quoting the name.
TEST(MavenPath, Table) {
    EXPECT_EQ(maven_path("org.ow2.asm:asm:9.6"), "org/ow2/asm/asm/9.6/asm-9.6.jar");
    EXPECT_EQ(maven_path("a.b:c:1:natives-windows@zip"), "a/b/c/1/c-1-natives-windows.zip");
    EXPECT_EQ(maven_path("a:b:1:c:ignored"), "a/b/1/b-1-c.jar");
    EXPECT_EQ(maven_path("net.fabricmc:fabric-loader:0.15.0@jar"), "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar");
    EXPECT_EQ(error_of([] { maven_path("a:b@zip"); }), "bad maven name a:b@zip");
    EXPECT_EQ(error_of([] { maven_path(""); }), "bad maven name ");
}

class Libraries : public test::DataDirTest {
protected:
    // Parses the array as a version file's libraries and collects jobs under the test's data root
    // with the feature flag off.
    std::vector<LibraryFile> collect(std::string_view libraries) {
        auto v = parse_version_file(R"({"libraries":)" + std::string(libraries) + "}");
        return collect_library_jobs(root(), v.libraries, false, endpoints);
    }
    fs::path lib(std::string_view rel) const { return store::libraries_dir(root()) / rel; }
    // Default endpoints; the asm case shows their library base URL.
    net::Endpoints endpoints;
};

// Natives maps the OS to a classifier, with ${arch} becoming 64 here, so natives-linux-64 is
// chosen and the windows classifier is ignored. A natives classifier is emitted before the
// artifact of the same library and is extracted but kept off the classpath. osxonly yields
// nothing. A name whose classifier is natives-linux is both on the classpath and extracted, and
// the windows one is dropped by its rule. Without downloads, the URL is the library's url, or the
// default base, followed by maven_path. An empty url is kept as it is.
TEST_F(Libraries, CollectionRoutes) {
    auto files = collect(R"([
      {"name":"org.lwjgl:lwjgl-platform:2.9.1","natives":{"linux":"natives-linux-${arch}","windows":"natives-windows"},
       "downloads":{"classifiers":{"natives-linux-64":{"path":"n/linux.jar","url":"https://l/n","sha1":"aa","size":5},
                                  "natives-windows":{"path":"n/win.jar","url":"https://l/w"}}}},
      {"name":"g:withmain:1","natives":{"linux":"natives-linux"},
       "downloads":{"artifact":{"path":"g/main.jar","url":"https://l/m"},
                    "classifiers":{"natives-linux":{"path":"g/nat.jar","url":"https://l/nat"}}}},
      {"name":"g:osxonly:1","natives":{"osx":"natives-osx"},"downloads":{"classifiers":{}}},
      {"name":"org.lwjgl:lwjgl:3.3.1:natives-linux","downloads":{"artifact":{"path":"l/nl.jar","url":"https://l/nl"}}},
      {"name":"org.lwjgl:lwjgl:3.3.1:natives-windows","rules":[{"action":"allow","os":{"name":"windows"}}],
       "downloads":{"artifact":{"path":"l/nw.jar","url":"https://l/nw"}}},
      {"name":"net.fabricmc:fabric-loader:0.15.0","url":"https://maven.fabricmc.net/"},
      {"name":"org.ow2.asm:asm:9.6"},
      {"name":"g:local:1","downloads":{"artifact":{"path":"g/local.jar","url":""}}}
    ])");
    struct Want {
        std::string url;
        fs::path path;
        bool on_classpath, extract;
    };
    const std::vector<Want> want = {
        {"https://l/n", lib("n/linux.jar"), false, true},
        {"https://l/nat", lib("g/nat.jar"), false, true},
        {"https://l/m", lib("g/main.jar"), true, false},
        {"https://l/nl", lib("l/nl.jar"), true, true},
        {"https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar",
         lib("net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"), true, false},
        {"https://libraries.minecraft.net/org/ow2/asm/asm/9.6/asm-9.6.jar", lib("org/ow2/asm/asm/9.6/asm-9.6.jar"),
         true, false},
        {"", lib("g/local.jar"), true, false},
    };
    ASSERT_EQ(files.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(files[i].url, want[i].url) << i;
        EXPECT_EQ(files[i].path, want[i].path) << i;
        EXPECT_EQ(files[i].on_classpath, want[i].on_classpath) << i;
        EXPECT_EQ(files[i].extract, want[i].extract) << i;
    }
    EXPECT_EQ(*files[0].sha1, "aa");
    EXPECT_EQ(*files[0].size, 5u);
    // files[4] is the fabric loader, which has no downloads block, so no checksum or size is
    // known.
    EXPECT_FALSE(files[4].sha1 || files[4].size);
    // natives_jars keeps only the extract entries, in collection order.
    EXPECT_EQ(natives_jars(files), (std::vector<fs::path>{lib("n/linux.jar"), lib("g/nat.jar"), lib("l/nl.jar")}));
}

// Each failure aborts the whole collection: a download without path, whether artifact or
// classifier, a path that climbs out of or is absolute to the libraries folder, and a bad Maven
// name even after a valid library.
TEST_F(Libraries, CollectionErrors) {
    EXPECT_EQ(error_of([&] { collect(R"([{"name":"a:b:1","downloads":{"artifact":{"url":"https://x"}}}])"); }),
              "library without path");
    EXPECT_EQ(error_of([&] {
                  collect(R"([{"name":"a:b:1","natives":{"linux":"n"},"downloads":{"classifiers":{"n":{}}}}])");
              }),
              "library without path");
    EXPECT_EQ(error_of([&] { collect(R"([{"name":"a:b:1","downloads":{"artifact":{"path":"../../x.jar"}}}])"); }),
              "unsafe path: ../../x.jar");
    EXPECT_EQ(error_of([&] { collect(R"([{"name":"a:b:1","downloads":{"artifact":{"path":"/etc/x.jar"}}}])"); }),
              "unsafe path: /etc/x.jar");
    EXPECT_EQ(error_of([&] { collect(R"([{"name":"ok:ok:1"},{"name":"a:b"}])"); }), "bad maven name a:b");
}

// A real 1.7.10 version file must resolve its two platform libraries to their Linux natives
// classifiers.
TEST_F(Libraries, RealOldVersionPicksLinuxNatives) {
    auto v = parse_version_file(fixture("versions/1.7.10.json"));
    auto files = collect_library_jobs(root(), v.libraries, false, endpoints);
    std::vector<std::string> natives;
    for (const auto& p : natives_jars(files)) natives.push_back(p.filename().string());
    EXPECT_EQ(natives, (std::vector<std::string>{"lwjgl-platform-2.9.1-natives-linux.jar",
                                                 "jinput-platform-2.0.5-natives-linux.jar"}));
    // The client jar lives at versions/<id>/<id>.jar, so an id of ".." is refused instead of
    // resolving above the versions folder.
    EXPECT_EQ(client_jar_path(root(), v), store::versions_dir(root()) / "1.7.10" / "1.7.10.jar");
    v.id = "..";
    EXPECT_EQ(error_of([&] { client_jar_path(root(), v); }), "bad version id");
}

// Download jobs carry path, checksum and size from the collected files. drop_jobs_without_url then
// removes the local-only entry while keeping order, so a/c moves from index 2 to index 1.
TEST_F(Libraries, JobsAndClientJar) {
    auto jobs = library_download_jobs(collect(R"([
      {"name":"a:b:1","downloads":{"artifact":{"path":"a/b.jar","url":"https://l/b","sha1":"ab","size":2}}},
      {"name":"a:local:1","downloads":{"artifact":{"path":"a/local.jar"}}},
      {"name":"a:c:1","downloads":{"artifact":{"path":"a/c.jar","url":"https://l/c"}}}])"));
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].path, lib("a/b.jar"));
    EXPECT_EQ(*jobs[0].sha1, "ab");
    EXPECT_EQ(*jobs[0].size, 2u);
    drop_jobs_without_url(jobs);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].url, "https://l/c");

    auto v = parse_version_file(R"({"id":"1.20","downloads":{"client":{"url":"https://m/c.jar","sha1":"cc","size":9}}})");
    // The client job is built from downloads.client; without that entry it throws.
    auto client = client_jar_job(root(), v);
    EXPECT_EQ(client.path, store::versions_dir(root()) / "1.20" / "1.20.jar");
    EXPECT_EQ(client.url, "https://m/c.jar");
    EXPECT_EQ(*client.size, 9u);
    EXPECT_EQ(error_of([&] { client_jar_job(root(), parse_version_file(R"({"id":"1.20","downloads":{}})")); }),
              "no client download");
}

// With the feature off, --demo and the resolution arguments are dropped. Turning
// has_custom_resolution on adds exactly four entries ending in ${resolution_height}. The
// OS-restricted -XstartOnFirstThread does not appear on Linux.
TEST(Arguments, RuledEntriesFollowTheirRules) {
    auto v = parse_version_file(fixture("versions/1.17.1.json"));
    auto game = build_arguments(v.arguments->game, false);
    EXPECT_EQ(game.front(), "--username");
    EXPECT_EQ(game.back(), "${version_type}");  // --demo and the resolution pair are dropped
    auto with_resolution = build_arguments(v.arguments->game, true);
    EXPECT_EQ(with_resolution.size(), game.size() + 4);
    EXPECT_EQ(with_resolution.back(), "${resolution_height}");
    auto jvm = build_arguments(v.arguments->jvm, false);
    EXPECT_EQ(std::count(jvm.begin(), jvm.end(), "-XstartOnFirstThread"), 0);
    EXPECT_EQ(jvm.back(), "${classpath}");
}

// Natives jars are built with libzip in the test.
struct Member {
    std::string name;
    std::string content;
    bool symlink = false;
};

// ZIP_TRUNCATE lets a test rebuild a jar at the same path. The buffer source is given freep 0, so
// libzip reads the member strings at zip_close, and they must stay alive until then. The ASSERT
// macros only return from this function, so callers see later failures.
void make_jar(const fs::path& path, const std::vector<Member>& members) {
    fs::create_directories(path.parent_path());
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& m : members) {
        zip_source_t* src = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
        // The bytes as they stand, without the UTF-8 flag, as old archivers write them.
        zip_int64_t index = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << zip_strerror(z);
        // The upper 16 bits of the external attributes hold the Unix mode; S_IFLNK there makes
        // unpackers see a symbolic link.
        if (m.symlink)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Paths are relative to dir and sorted so comparisons do not depend on directory order. Subfolders
// appear as entries too, so a leftover directory shows up.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class Natives : public test::DataDirTest {
protected:
    // Natives folder for instance "inst", index 0, under the data root.
    fs::path folder() const { return store::natives_dir(root(), "inst", 0); }
    fs::path jar(const char* name) const { return root() / "jars" / name; }
};

// Only members ending in lowercase .so or .dll are unpacked, flattened to their base name; both
// '/' and '\\' count as separators. So META-INF/x.dll is unpacked as x.dll. Directory entries,
// readme.txt and x.SO are skipped, and stale.so is removed. A missing jar and a file that is not a
// zip both throw Error.
TEST_F(Natives, UnpacksNativeFilesFlatAndEmptiesTheFolderFirst) {
    make_jar(jar("a.jar"), {{"META-INF/x.dll", "meta"},
                            {"linux/x86/liblwjgl.so", "a-lwjgl"},
                            {"linux/", ""},
                            {"readme.txt", "text"},
                            {"libopenal.so", "a-openal"},
                            {"x.SO", "upper"}});
    make_jar(jar("b.jar"), {{"other/libopenal.so", "b-openal"}, {"win\\lwjgl.dll", "dll"}});
    test::write_text(folder() / "stale.so", "old");
    prepare_natives(folder(), {jar("a.jar"), jar("b.jar")});
    EXPECT_EQ(listing(folder()), (std::vector<std::string>{"liblwjgl.so", "libopenal.so", "lwjgl.dll"}));
    EXPECT_EQ(test::read_text(folder() / "liblwjgl.so"), "a-lwjgl");
    EXPECT_EQ(test::read_text(folder() / "libopenal.so"), "b-openal");  // the later jar wins

    EXPECT_THROW(prepare_natives(folder(), {jar("missing.jar")}), Error);
    test::write_text(jar("not-a.jar"), "plain text");
    EXPECT_THROW(prepare_natives(folder(), {jar("not-a.jar")}), Error);
}

// On a repeat, a file whose bytes still equal its member is left alone, keeping its old timestamp.
// A file with the same size but different bytes, a cut-short file, a symlink and hard-linked files
// are all replaced by regular files with a single link. The outside targets are not touched.
// Leftover files and subfolders are removed.
TEST_F(Natives, ARepeatKeepsFilesThatStillHoldTheirMemberAndReplacesEverythingElse) {
    make_jar(jar("a.jar"), {{"libkept.so", "kept bytes"},
                            {"libsame-size.so", "original"},
                            {"libcut.so", "cut short"},
                            {"liblinked.so", "linked"},
                            {"libshared.so", "shared"},
                            {"libthrough.so", "through"}});
    prepare_natives(folder(), {jar("a.jar")});
    // A file written again would show a new time.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(folder() / "libkept.so", long_ago);

    // What a user, a crash or another program may have left in the folder.
    test::write_text(folder() / "libsame-size.so", "ORIGINAL");
    test::write_text(folder() / "libcut.so", "cut");
    test::write_text(root() / "outside" / "linked", "linked");
    fs::remove(folder() / "liblinked.so");
    fs::create_symlink(root() / "outside" / "linked", folder() / "liblinked.so");
    for (const char* name : {"shared", "through"}) {
        // "shared" has the member's exact bytes, so even matching content through a hard link is
        // replaced. "through" has different bytes, to show the replacement does not write into the
        // linked file.
        test::write_text(root() / "outside" / name, name == std::string("shared") ? "shared" : "other bytes");
        fs::remove(folder() / ("lib" + std::string(name) + ".so"));
        fs::create_hard_link(root() / "outside" / name, folder() / ("lib" + std::string(name) + ".so"));
    }
    test::write_text(folder() / "stale.so", "old");
    test::write_text(folder() / "old" / "liblwjgl.so", "old");

    prepare_natives(folder(), {jar("a.jar")});
    EXPECT_EQ(listing(folder()), (std::vector<std::string>{"libcut.so", "libkept.so", "liblinked.so",
                                                           "libsame-size.so", "libshared.so", "libthrough.so"}));
    EXPECT_EQ(fs::last_write_time(folder() / "libkept.so"), long_ago) << "unchanged, so not unpacked again";
    EXPECT_EQ(test::read_text(folder() / "libsame-size.so"), "original");
    EXPECT_EQ(test::read_text(folder() / "libcut.so"), "cut short");
    for (const char* name : {"liblinked.so", "libshared.so", "libthrough.so"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((folder() / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name << " is a file of the folder's own";
    }
    EXPECT_EQ(test::read_text(folder() / "libthrough.so"), "through");
    EXPECT_EQ(test::read_text(root() / "outside" / "through"), "other bytes") << "never written through";
    EXPECT_EQ(test::read_text(root() / "outside" / "linked"), "linked");
}

// Traversal in either separator style and absolute names fail the whole call. The error shows
// backslashes as '/', and nothing appears above the natives folder.
TEST_F(Natives, HostileJarsWriteNothingOutsideAndCreateNoLinks) {
    make_jar(jar("slip.jar"), {{"ok.so", "fine"}, {"../../evil.so", "evil"}});
    EXPECT_EQ(error_of([&] { prepare_natives(folder(), {jar("slip.jar")}); }), "unsafe path: ../../evil.so");
    make_jar(jar("slip2.jar"), {{"..\\..\\evil.so", "evil"}});
    EXPECT_EQ(error_of([&] { prepare_natives(folder(), {jar("slip2.jar")}); }), "unsafe path: ../../evil.so");
    make_jar(jar("abs.jar"), {{"/tmp/evil.so", "evil"}});
    EXPECT_EQ(error_of([&] { prepare_natives(folder(), {jar("abs.jar")}); }), "unsafe path: /tmp/evil.so");
    EXPECT_FALSE(fs::exists(folder().parent_path() / "evil.so"));
    EXPECT_FALSE(fs::exists(folder().parent_path().parent_path() / "evil.so"));

    // Names are their own bytes: a control byte is not read as some other
    // character, and bytes that are not UTF-8 are no name at all.
    struct Case {
        const char* jar;
        std::string member;
        std::string error;
    } names[] = {
        {"control.jar", std::string("lib\x01") + "evil.so", "unsafe path: lib\\x01evil.so"},
        {"latin.jar", "lib\xff.so", "natives member name is not UTF-8: " + jar("latin.jar").string()},
    };
    for (const auto& c : names) {
        make_jar(jar(c.jar), {{c.member, "x"}});
        EXPECT_EQ(error_of([&] { prepare_natives(folder(), {jar(c.jar)}); }), c.error);
        EXPECT_EQ(listing(folder()), std::vector<std::string>{}) << c.jar;
    }

    // The symlink member is skipped without error, and its regular neighbour is still unpacked.
    make_jar(jar("link.jar"), {{"liblink.so", "/etc/passwd", true}, {"libreal.so", "real"}});
    prepare_natives(folder(), {jar("link.jar")});
    EXPECT_EQ(listing(folder()), std::vector<std::string>{"libreal.so"});

    // A member that unpacks beyond the cap fails before anything is written.
    std::string bomb(natives_member_cap + 1, '\0');
    make_jar(jar("bomb.jar"), {{"libbomb.so", bomb}});
    // The buffer can be freed here because make_jar has already closed the archive.
    bomb.clear();
    EXPECT_LT(fs::file_size(jar("bomb.jar")), 1u << 20);
    EXPECT_EQ(error_of([&] { prepare_natives(folder(), {jar("bomb.jar")}); }),
              "natives archive too large: " + jar("bomb.jar").string());
    EXPECT_FALSE(fs::exists(folder() / "libbomb.so"));
}

}  // namespace
}  // namespace qm::game
