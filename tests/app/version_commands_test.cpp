/*
 * Runs the minecraft_versions and version_images commands against a local HTTPS server routed at
 * the version manifest and patch-notes paths. It checks that the list follows the show_snapshots
 * setting and that image paths come back as absolute URLs.
 */
#include <gtest/gtest.h>

#include "support/https_server.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using test::call;
using test::Reply;

class VersionCommandsTest : public test::AppTest {
protected:
    test::HttpsServer srv;

    App& start_on_server() {
        // build_http and the endpoints both point at srv, so every request the App makes lands on
        // routes set before this call.
        return start({.build_http = [&] { return srv.client(); }, .endpoints = srv.endpoints()});
    }
};

TEST_F(VersionCommandsTest, VersionListFollowsTheSettingsAndPicturesAreAnswered) {
    srv.route("/piston-meta.mojang.com/mc/game/version_manifest_v2.json",
              Reply::json(R"({"latest": {"release": "1.21.1", "snapshot": "24w14a"}, "versions": [
                  {"id": "24w14a", "type": "snapshot", "url": "u", "sha1": "s"},
                  {"id": "1.21.1", "type": "release", "url": "u", "sha1": "s"}]})"));
    srv.route("/launchercontent.mojang.com/v2/javaPatchNotes.json",
              Reply::json(R"({"entries": [{"version": "1.21.1", "type": "release", "image": {"url": "/v2/images/a.png"}}]})"));
    App& a = start_on_server();

    auto list = call(a, "minecraft_versions");
    ASSERT_TRUE(list.ok) << list.body;
    // show_snapshots is off by default, so only the release is listed, with its type answered as
    // category.
    EXPECT_EQ(list.body, R"([{"id":"1.21.1","category":"release"}])");
    a.settings.lock()->show_snapshots = true;
    // The setting is read on each call; changing it in memory is enough.
    EXPECT_EQ(call(a, "minecraft_versions").json().size(), 2u);

    auto images = call(a, "version_images");
    ASSERT_TRUE(images.ok) << images.body;
    // Each answer entry pairs a version with its image, and the relative image path is joined onto
    // the launcher_content base.
    EXPECT_EQ(images.json()[0][1], a.endpoints.launcher_content + "/v2/images/a.png");

    srv.route("/launchercontent.mojang.com/v2/javaPatchNotes.json", Reply::status_only(500));
    auto failed = call(a, "version_images");
    EXPECT_FALSE(failed.ok);
    // A failing status reaches the caller as an error naming the status.
    EXPECT_NE(failed.body.find("HTTP status server error (500"), std::string::npos) << failed.body;
}

}  // namespace
}  // namespace qm::app
