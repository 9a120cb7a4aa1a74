/*
 * Tests install_java_runtime, which reads a runtime index, follows the linux entry of a named
 * component to its manifest, and downloads the manifest's files into a folder named after the
 * component. The RuntimeInstall fixture routes two file bodies and a manifest on a local HTTPS
 * server. serve_manifest rewrites the index fixture so the component's manifest entry points at
 * that route with a chosen sha1. The tests check contents, permission bits, skipped entries,
 * progress events, reuse of an installed runtime, and refusals for bad names, other hosts,
 * checksum mismatch and escaping paths. is_allowed_mojang_url is tested on its own.
 */
#include "core/game/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "game/game_test_util.hpp"
#include "support/event_recorder.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

using test::EventRecorder;
using test::HttpsServer;
using test::Reply;
using testing::error_of;
using testing::fixture;

// The component whose linux entry serve_manifest rewrites; indexing the fixture with it requires
// the fixture to list it.
constexpr std::string_view component = "java-runtime-gamma";
const std::string index_path =
    "/launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
const std::string java_script = "#!/bin/sh\necho fake java\n";
const std::string libjvm = "not really a library";

// Hex SHA-1 used both for file entries and for the manifest checksum placed in the index.
std::string sha1(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

// Masking with 07777 keeps the setuid, setgid and sticky bits too, so a 0755 comparison fails if
// any of them is set.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A runtime of a script as its java, one library, a link that would leave the
// runtime's folder and an entry of an unknown kind; served with the real index.
class RuntimeInstall : public ::testing::Test {
protected:
    // Of the seven entries only bin/java and lib/libjvm.so have downloads, which is why the first
    // test expects a progress total of 2.
    RuntimeInstall() {
        srv.route("/rt/bin/java", Reply::ok(java_script));
        srv.route("/rt/lib/libjvm.so", Reply::ok(libjvm));
        json::Value files = {
            {"bin", {{"type", "directory"}}},
            {"bin/java", file_entry("/rt/bin/java", java_script, true)},
            {"lib", {{"type", "directory"}}},
            {"lib/libjvm.so", file_entry("/rt/lib/libjvm.so", libjvm, false)},
            {"lib/empty", {{"type", "file"}}},
            {"legal/java.base/LICENSE", {{"type", "link"}, {"target", "../../../../../../etc/passwd"}}},
            {"bin/strange", {{"type", "fifo"}}},
        };
        serve_manifest(json::Value{{"files", files}});
    }

    // The lzma entry has a wrong hash, a size of 1 and an outside host, so an install that used it
    // would fail; the raw entry holds the real hash and size and a URL on the test server.
    json::Value file_entry(const std::string& path, const std::string& bytes, bool executable) {
        return {{"type", "file"},
                {"executable", executable},
                {"downloads",
                 {{"lzma", {{"sha1", "0"}, {"size", 1}, {"url", "https://elsewhere.example/x.lzma"}}},
                  {"raw", {{"sha1", sha1(bytes)}, {"size", bytes.size()}, {"url", srv.url(path)}}}}}};
    }

    // Serves `manifest` and points the index's linux build of the component at it.
    void serve_manifest(const json::Value& manifest, std::string manifest_url = {}, std::string digest = {}) {
        std::string body = json::dump_compact(manifest);
        srv.route("/rt/manifest.json", Reply::json(body));
        // The index is parsed afresh from the fixture on every call, so a later call replaces the
        // manifest reference instead of building on an earlier edit.
        auto index = json::Value::parse(fixture("manifests/java_runtime_all.json"));
        auto& ref = index["linux"][std::string(component)][0]["manifest"];
        // An empty argument means the local manifest route and the body's real digest; tests pass
        // their own values to make a check fail or to vary letter case.
        ref["url"] = manifest_url.empty() ? srv.url("/rt/manifest.json") : manifest_url;
        ref["sha1"] = digest.empty() ? sha1(body) : digest;
        srv.route(index_path, Reply::json(json::dump_compact(index)));
    }

    // The default name is the rewritten component; refusal tests pass other names.
    fs::path install(std::string_view name = component) {
        return install_java_runtime(name, tmp.path(), *client, endpoints, events);
    }

    // Declared before endpoints and client, which are read from srv during member initialisation.
    HttpsServer srv;
    net::Endpoints endpoints = srv.endpoints();
    net::HttpClientHandle client = srv.client();
    test::TempDir tmp;
    EventRecorder events;
};

TEST_F(RuntimeInstall, InstallsTheFilesAndAnExecutableJava) {
    fs::path java = install();
    const fs::path dir = tmp / std::string(component);
    EXPECT_EQ(java, dir / "bin/java");
    EXPECT_EQ(test::read_text(java), java_script);
    // java gets exactly 0755 while libjvm.so has no execute bit, so each entry's executable flag
    // is honoured.
    EXPECT_EQ(mode_of(java), 0755u);
    EXPECT_EQ(mode_of(dir / "lib/libjvm.so") & 0111, 0u);
    EXPECT_EQ(::access(java.c_str(), X_OK), 0);
    // Links, unknown kinds and files without a download leave nothing behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "legal/java.base/LICENSE")));
    EXPECT_FALSE(fs::exists(dir / "legal"));
    EXPECT_FALSE(fs::exists(dir / "bin/strange"));
    EXPECT_FALSE(fs::exists(dir / "lib/empty"));
    auto progress = events.progress();
    ASSERT_FALSE(progress.empty());
    // Only the two downloadable files count toward the total.
    EXPECT_EQ(progress.front(), R"({"stage":"java","done":0,"total":2})");
    EXPECT_EQ(progress.back(), R"({"stage":"java","done":2,"total":2})");
}

TEST_F(RuntimeInstall, AnInstalledRuntimeIsKeptAndItsJavaMadeExecutableAgain) {
    fs::path java = install();
    // Stripping the execute bits shows that reinstalling restores them, while the request counts
    // below show neither file is downloaded again.
    fs::permissions(java, fs::perms(0644), fs::perm_options::replace);
    EXPECT_EQ(install(), java);
    EXPECT_EQ(mode_of(java), 0755u);
    EXPECT_EQ(srv.count("/rt/bin/java"), 1u);
    EXPECT_EQ(srv.count("/rt/lib/libjvm.so"), 1u);
}

TEST_F(RuntimeInstall, ChecksumOfTheManifestIgnoresCase) {
    json::Value manifest = {{"files", {{"bin/java", file_entry("/rt/bin/java", java_script, true)}}}};
    std::string digest = sha1(json::dump_compact(manifest));
    // toupper is given an unsigned char because passing a negative char value is undefined.
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serve_manifest(manifest, {}, digest);
    EXPECT_EQ(install(), tmp / std::string(component) / "bin/java");
}

TEST_F(RuntimeInstall, LinksWithACapitalSchemeAreFetched) {
    // The host check reads "HTTPS://" as https; the download gets the link in
    // the form that was checked.
    auto capital = [](std::string url) { return "HTTPS" + url.substr(5); };
    json::Value java = file_entry("/rt/bin/java", java_script, true);
    java["downloads"]["raw"]["url"] = capital(srv.url("/rt/bin/java"));
    serve_manifest(json::Value{{"files", {{"bin/java", java}}}}, capital(srv.url("/rt/manifest.json")));
    fs::path installed = install();
    EXPECT_EQ(test::read_text(installed), java_script);
    EXPECT_EQ(srv.count("/rt/bin/java"), 1u);
}

TEST_F(RuntimeInstall, Refusals) {
    // Names with a separator, "." , ".." or nothing are refused before the index is read, so its
    // route is never hit.
    for (std::string_view bad : {"..", "a/b", "a\\b", "", "."}) {
        EXPECT_EQ(error_of([&] { install(bad); }), "bad runtime name") << bad;
    }
    EXPECT_EQ(srv.count(index_path), 0u);

    // A name the index lacks for linux gives the same error whether it is a real product name or
    // an invented one.
    EXPECT_EQ(error_of([&] { install("minecraft-java-exe"); }), "Mojang has no runtime minecraft-java-exe for linux");
    EXPECT_EQ(error_of([&] { install("java-runtime-omega"); }), "Mojang has no runtime java-runtime-omega for linux");

    json::Value one = {{"files", {{"bin/java", file_entry("/rt/bin/java", java_script, true)}}}};
    std::string http_url = srv.url("/rt/manifest.json");
    // Turns https into http on the same server, so only the scheme makes the check fail.
    http_url.replace(0, 5, "http");
    // The second URL appends a domain to an allowed host, so it must not match by prefix.
    for (const std::string& url : {http_url, std::string("https://piston-meta.mojang.com.example/m.json")}) {
        serve_manifest(one, url);
        EXPECT_EQ(error_of([&] { install(); }), "runtime manifest from unexpected host") << url;
    }
    // A digest of the right length that differs from the body's gives the mismatch error.
    serve_manifest(one, {}, std::string(40, '0'));
    EXPECT_EQ(error_of([&] { install(); }), "runtime manifest checksum mismatch");

    struct Case {
        json::Value files;
        std::string error;
    };
    json::Value foreign = file_entry("/rt/lib/libjvm.so", libjvm, false);
    foreign["downloads"]["raw"]["url"] = "https://example.com/libjvm.so";
    // One file on an outside host among good ones; a path climbing out with ".."; and a manifest
    // with no files, which installs nothing and then finds no java.
    const Case cases[] = {
        {{{"bin/java", file_entry("/rt/bin/java", java_script, true)}, {"lib/libjvm.so", foreign}},
         "runtime file from unexpected host"},
        {{{"../escape", file_entry("/rt/bin/java", java_script, true)}}, "unsafe path: ../escape"},
        {json::Value::object(), "runtime installed but no java binary found"},
    };
    for (const auto& c : cases) {
        serve_manifest(json::Value{{"files", c.files}});
        EXPECT_EQ(error_of([&] { install(); }), c.error);
    }
    // Neither the escaping file nor java was ever written or fetched, even in the first case where
    // java itself was valid, so hosts and paths are checked before any download starts.
    EXPECT_FALSE(fs::exists(tmp / "escape"));
    EXPECT_EQ(srv.count("/rt/bin/java"), 0u);
}

// Only https on four fixed hosts passes. Host case and a port do not matter, while http, a
// subdomain, an appended domain, the bare domain and a URL without a scheme are refused.
TEST(MojangHosts, OnlyHttpsOnTheFourHosts) {
    net::Endpoints e;
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://piston-meta.mojang.com/v1/packages/x/manifest.json", true},
        {"https://PISTON-DATA.mojang.com:8443/x", true},
        {"https://launcher.mojang.com/x", true},
        {"https://launchermeta.mojang.com/x", true},
        {"http://piston-meta.mojang.com/x", false},
        {"https://sub.piston-meta.mojang.com/x", false},
        {"https://piston-meta.mojang.com.example/x", false},
        {"https://mojang.com/x", false},
        {"piston-meta.mojang.com/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_mojang_url(c.url, e), c.allowed) << c.url;
}

}  // namespace
}  // namespace qm::game
