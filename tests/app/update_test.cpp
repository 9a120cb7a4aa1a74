/*
 * Covers self-update: version comparison, the rule that the package must come from the manifest's
 * host over HTTPS, and the check_update and apply_update commands run against a local HTTPS
 * server. UpdateTest starts the App with that server's client and endpoints, writes an executable
 * placeholder AppImage under home, and unsets QUILLMARSH_UPDATE_URL so the manifest comes from the
 * endpoints unless a test sets the variable. publish routes a package together with a manifest
 * naming it. The apply tests then check the image, the .new staging file and the .old copy kept
 * beside the image.
 */
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands/app_commands.hpp"
#include "app/update.hpp"
#include "core/crypto.hpp"
#include "support/env_var.hpp"
#include "support/error_text.hpp"
#include "support/https_server.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using test::call;
using test::EnvVar;
using test::read_text;
using test::Reply;
using test::write_text;

TEST(UpdateVersions, ComparesDottedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"0.17.6", "0.17.6", false}, {"0.17.6.1", "0.17.6", true}, {"0.17.06", "0.17.6", false},
        {"0.18.0-beta", "0.17.6", false}, {"0.18.0", "0.17.6", true}, {"0.17.6", "0.18.0", false},
        {"1.2.0", "1.2", true}, {"1.2", "1.2.0", false}, {"+1.0", "0.9", true},
        {"4294967295", "1", true}, {"4294967296", "1", false}, {"1..2", "1", false}, {"", "1", false},
        {"2", "x", false}, {"0.10", "0.9", true},
    };
    // is_newer_version compares dot-separated parts as numbers, so 0.10 beats 0.9 and leading
    // zeros or a leading plus do not matter; with equal leading parts the longer version is newer,
    // as 1.2.0 over 1.2. Any side that fails to parse gives false: a suffix such as -beta, an
    // empty part as in 1..2, an empty string, or a part above 4294967295.
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, DownloadsOnlyFromTheManifestsHostOverHttps) {
    const std::string m = "https://updates.example.org/quillmarsh/latest.json";
    struct Case {
        std::string d;
        bool ok;
    } cases[] = {
        {"https://updates.example.org/q.AppImage", true},
        {"https://UPDATES.example.org:443/q.AppImage", true},
        {"https://updates.example.org:8443/q.AppImage", false},
        {"https://other.example.org/q.AppImage", false},
        {"http://updates.example.org/q.AppImage", false},
        {"not a url", false},
    };
    // Hosts compare without regard to case and an explicit 443 equals the default port; another
    // port, another host, plain http or text that is not a URL is refused.
    for (const auto& c : cases) EXPECT_EQ(same_update_host(m, c.d), c.ok) << c.d;
    // For an address given with a port, the ports must match exactly.
    EXPECT_TRUE(same_update_host("https://127.0.0.1:9000/l.json", "https://127.0.0.1:9000/a"));
    EXPECT_FALSE(same_update_host("https://127.0.0.1:9000/l.json", "https://127.0.0.1:9001/a"));
}

class UpdateTest : public test::AppTest {
protected:
    UpdateTest() {
        // The App is built once in the fixture's constructor, so every test in this group shares
        // this server and its endpoints.
        start({.build_http = [this] { return srv.client(); }, .endpoints = srv.endpoints()});
        image = home() / "apps" / "Quillmarsh.AppImage";
        // The placeholder is made executable so the apply test can check that the new image keeps
        // mode 0755.
        write_text(image, "old image");
        ::chmod(image.c_str(), 0755);
    }

    // Serves `manifest` where the endpoints say the manifest lies.
    void serve_manifest(const std::string& manifest) {
        const std::string url = srv.endpoints().update_manifest;
        // Routes are server-relative, so the server's base is cut off the manifest URL.
        srv.route(url.substr(srv.base().size()), Reply::json(manifest));
    }
    // A release newer than this build with the AppImage at /new.AppImage.
    void publish(const std::string& body, const std::string& sha256, const std::string& extra = "") {
        srv.route("/new.AppImage", Reply::ok(body));
        // extra is spliced in just before the closing brace, so it must begin with a comma.
        serve_manifest(R"({"version":"99.0","appimage_url":")" + srv.url("/new.AppImage") +
                       R"(","appimage_sha256":")" + sha256 + "\"" + extra + "}");
    }
    static std::string sha256(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha256, bytes); }

    test::HttpsServer srv;
    // Passing nullptr unsets the variable for the fixture's lifetime.
    EnvVar no_override{"QUILLMARSH_UPDATE_URL", nullptr};
    fs::path image;
};

TEST_F(UpdateTest, CheckAnswersTheNewerReleaseAndWhetherItCanBeInstalled) {
    // 600 characters of which every one is two bytes long.
    std::string notes;
    // Each character is two bytes in UTF-8, 1200 bytes in all; the answer keeps the first 1000
    // bytes, which here end on a character boundary after 500 characters.
    for (int i = 0; i < 600; ++i) notes += "\xc3\xa4";
    // The unknown extra key and the null windows_url are accepted by the check.
    publish("x", sha256("x"), R"(,"notes":")" + notes + R"(","windows_url":null,"extra":{"a":1})");

    auto a = call(app(), "check_update");  // no APPIMAGE: the link only
    ASSERT_TRUE(a.ok) << a.body;
    auto j = a.json();
    EXPECT_EQ(j["current"], app_version());
    EXPECT_EQ(j["version"], "99.0");
    EXPECT_EQ(j["notes"].get<std::string>(), notes.substr(0, 1000));
    // Without APPIMAGE there is no file to replace, so can_apply is false while the link is still
    // given.
    EXPECT_EQ(j["can_apply"], false);
    EXPECT_EQ(j["download_url"], srv.url("/new.AppImage"));
    // current must come first, straight after the opening brace at offset 0.
    EXPECT_EQ(a.body.find("\"current\""), 1u) << "keys in order";

    test::RunningFromAppImage appimage(image);
    EXPECT_EQ(call(app(), "check_update").json()["can_apply"], true);

    // A checksum that is not 64 hexadecimal digits, or a package elsewhere: not installable.
    publish("x", sha256("x").substr(1));
    EXPECT_EQ(call(app(), "check_update").json()["can_apply"], false);
    serve_manifest(R"({"version":"99.0","appimage_url":"https://elsewhere.example/q.AppImage"})");
    j = call(app(), "check_update").json();
    EXPECT_EQ(j["can_apply"], false);
    // A package on another host gives no download link; this manifest has no notes, so they answer
    // null as well.
    EXPECT_TRUE(j["download_url"].is_null());
    EXPECT_TRUE(j["notes"].is_null());
}

TEST_F(UpdateTest, CheckFailuresAndNoNewerRelease) {
    serve_manifest(std::string(R"({"version":")") + app_version() + "\"}");
    auto a = call(app(), "check_update");
    EXPECT_TRUE(a.ok);
    // A release equal to this build is no update, answered as JSON null rather than as an error.
    EXPECT_EQ(a.body, "null");

    serve_manifest(R"({"notes":"no version"})");
    a = call(app(), "check_update");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.body.find("missing field `version`"), std::string::npos) << a.body;

    serve_manifest(R"({"version":"99.0","version":"99.1"})");
    // A manifest that repeats a key is rejected.
    EXPECT_FALSE(call(app(), "check_update").ok);

    const std::string path = srv.endpoints().update_manifest.substr(srv.base().size());
    srv.route(path, Reply::status_only(404));
    // A 404 gets its own message; other failing statuses carry the status text instead.
    EXPECT_EQ(call(app(), "check_update").body, "no release has been published yet");
    srv.route(path, Reply::status_only(500));
    EXPECT_NE(call(app(), "check_update").body.find("500 Internal Server Error"), std::string::npos);

    // The environment variable names another manifest.
    srv.route("/other/latest.json", Reply::json(R"({"version":"98.0"})"));
    // The variable replaces the endpoints' manifest URL, so the 98.0 manifest is read.
    EnvVar url("QUILLMARSH_UPDATE_URL", srv.url("/other/latest.json"));
    EXPECT_EQ(call(app(), "check_update").json()["version"], "98.0");
    // A plain http manifest URL makes the check fail.
    EnvVar plain("QUILLMARSH_UPDATE_URL", "http://127.0.0.1:1/latest.json");
    EXPECT_FALSE(call(app(), "check_update").ok);
}

TEST_F(UpdateTest, ApplyReplacesTheAppImageAndKeepsTheOldOneAside) {
    test::RunningFromAppImage appimage(image);
    write_text(image.string() + ".old", "from an earlier update");
    const std::string body(300'000, 'n');
    std::string upper = sha256(body);
    // The digest is upper-cased, and the install still succeeds, so the checksum comparison
    // ignores case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish(body, upper);

    auto a = call(app(), "apply_update");
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "null");
    EXPECT_EQ(read_text(image), body);
    // The image being replaced overwrites the older .old file left by an earlier update.
    EXPECT_EQ(read_text(image.string() + ".old"), "old image");
    // The staging file is gone once the swap is done.
    EXPECT_FALSE(fs::exists(image.string() + ".new"));
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The new image keeps the permission bits the old one had.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(UpdateTest, ApplyRefusalsLeaveTheAppImageAsItWas) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string error;
    } cases[] = {
        {"bad checksum", [&] { publish("evil", sha256("good")); }, "checksum mismatch, update discarded"},
        {"short checksum", [&] { publish("x", sha256("x").substr(1)); }, "checksum mismatch, update discarded"},
        {"other host",
         [&] {
             serve_manifest(R"({"version":"99.0","appimage_url":"https://elsewhere.example/q.AppImage",
                                "appimage_sha256":")" + sha256("x") + "\"}");
         },
         "update from unexpected host"},
        {"not newer", [&] { serve_manifest(std::string(R"({"version":")") + app_version() + "\"}"); },
         "already up to date"},
        {"no package", [&] { serve_manifest(R"({"version":"99.0","windows_url":"https://x/y.zip"})"); },
         "no AppImage package in this release"},
        {"no checksum",
         [&] { serve_manifest(R"({"version":"99.0","appimage_url":")" + srv.url("/new.AppImage") + "\"}"); },
         "no checksum in this release"},
        {"package missing",
         [&] {
             publish("x", sha256("x"));
             srv.route("/new.AppImage", Reply::status_only(404));
         },
         "HTTP status client error (404 Not Found) for url (" + srv.url("/new.AppImage") + ")"},
    };
    // One AppImage serves all cases; each case's setup replaces the routes the previous case left.
    test::RunningFromAppImage appimage(image);
    for (const auto& c : cases) {
        c.setup();
        auto a = call(app(), "apply_update");
        EXPECT_FALSE(a.ok) << c.name;
        // Every refusal happens before any rename, so neither a .new nor a .old file remains.
        EXPECT_EQ(a.body, c.error) << c.name;
        EXPECT_EQ(read_text(image), "old image") << c.name;
        EXPECT_FALSE(fs::exists(image.string() + ".new")) << c.name;
        EXPECT_FALSE(fs::exists(image.string() + ".old")) << c.name;
    }
}

TEST_F(UpdateTest, ApplyWithoutAnAppImageOnlyOffersTheLink) {
    publish("x", sha256("x"));
    EnvVar appimage("APPIMAGE", nullptr);
    EXPECT_EQ(call(app(), "apply_update").body, "cannot find the launcher file");
    // Refused before the package is fetched, so the server never sees a request for it.
    EXPECT_EQ(srv.count("/new.AppImage"), 0u);

    // Started from another AppImage: its file is not ours to replace.
    EnvVar inherited("APPIMAGE", image.string());
    EnvVar mount("APPDIR", home().string());
    // With APPDIR set as well, the image counts as another program's, so neither command will
    // touch it.
    EXPECT_EQ(call(app(), "check_update").json()["can_apply"], false);
    EXPECT_EQ(call(app(), "apply_update").body, "cannot find the launcher file");
    EXPECT_EQ(srv.count("/new.AppImage"), 0u);
    EXPECT_EQ(read_text(image), "old image");
}

TEST_F(UpdateTest, ATooLargePackageIsDiscarded) {
    test::RunningFromAppImage appimage(image);
    const fs::path staged = image.string() + ".new";
    struct Case {
        const char* name;
        Reply package;
        bool too_large;
    } cases[] = {
        // Refused on its stated length before a file exists: a leftover of an
        // earlier attempt is not even touched.
        {"stated one byte too many", Reply{.body = "b", .content_length = update_size_limit + 1}, true},
        {"stated exactly the limit", Reply{.body = "b", .content_length = update_size_limit}, false},
        {"no length, too many bytes", Reply{.body = "b", .endless = true}, true},
    };
    // A leftover staging file is written before each case. A stated length one byte over
    // update_size_limit is refused before the staging file is opened, so the leftover survives.
    // Exactly the limit gets past that check and fails in some other way, and a body with no
    // length that keeps coming is cut off once it passes the limit. In both of those cases no
    // staging file is left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(staged, "leftover");
        publish("", sha256("x"));
        srv.route("/new.AppImage", c.package);
        // The longer timeout leaves room for the endless body to stream up to the limit.
        const std::string answer = call(app(), "apply_update", "{}", std::chrono::seconds(120)).body;
        EXPECT_EQ(answer == "update too large", c.too_large) << answer;
        EXPECT_EQ(read_text(image), "old image");
        if (c.package.content_length == update_size_limit + 1) {
            EXPECT_EQ(read_text(staged), "leftover");
        } else {
            EXPECT_FALSE(fs::exists(staged));
        }
    }
}

TEST_F(UpdateTest, TwoUpdatesAtOnceInstallTheReleaseOnce) {
    test::RunningFromAppImage appimage(image);
    publish("new image", sha256("new image"));
    // Both applies run at the same time against the same published release.
    auto first = std::async(std::launch::async, [&] { return call(app(), "apply_update"); });
    auto second = std::async(std::launch::async, [&] { return call(app(), "apply_update"); });
    EXPECT_EQ(first.get().body, "null");
    EXPECT_EQ(second.get().body, "null");
    // The package is fetched once; the other call still answers success.
    EXPECT_EQ(srv.count("/new.AppImage"), 1u);
    EXPECT_EQ(read_text(image), "new image");
    EXPECT_EQ(read_text(image.string() + ".old"), "old image");  // not the new one set aside again

    // A later release is installed as usual.
    srv.route("/newer.AppImage", Reply::ok("newer image"));
    serve_manifest(R"({"version":"99.1","appimage_url":")" + srv.url("/newer.AppImage") +
                   R"(","appimage_sha256":")" + sha256("newer image") + "\"}");
    // A release other than the one just installed is fetched and swapped in as usual.
    EXPECT_EQ(call(app(), "apply_update").body, "null");
    EXPECT_EQ(read_text(image), "newer image");
}

TEST_F(UpdateTest, AFailedSwapPutsTheOldFileBack) {
    // The staged file vanished: the new file cannot take the name.
    auto staged = image.string() + ".new";
    // The staging path does not exist, so the swap fails with an error that starts with the
    // put-in-place text.
    EXPECT_EQ(test::error_of([&] { install_update_file(staged, image); }).rfind("put the new file in place: ", 0),
              0u);
    EXPECT_EQ(read_text(image), "old image");
    // The old image keeps its name, and no .old copy is left behind.
    EXPECT_FALSE(fs::exists(image.string() + ".old"));
}

}  // namespace
}  // namespace qm::app
