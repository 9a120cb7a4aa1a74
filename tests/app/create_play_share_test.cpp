// The shortest road of a user who shares: a modded instance made in the
// version picker, played once and exported as a pack, which imports again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/modpack/archive.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "core/store/json.hpp"
#include "support/game_mirror.hpp"
#include "support/https_server.hpp"
#include "support/recording_shell.hpp"
#include "support/test_game.hpp"

namespace qm::app {
namespace {

using test::call;

constexpr std::string_view mc_version = "1.17.1";

class CreatePlayShareTest : public test::AppTest {
protected:
    CreatePlayShareTest() {
        mirror.add_version({.id = std::string(mc_version), .libraries = 1, .natives = 1, .assets = 1});
        test::route_test_game_fabric(srv, mc_version, "0.15.0");
        // A newer build ahead of it that is no stable one: a launch passes it by.
        srv.route(srv.endpoints().fabric_meta.substr(srv.base().size()) + "/v2/versions/loader/" + std::string(mc_version),
                  test::Reply::json(R"([{"loader": {"version": "0.16.0", "stable": false}},
                                        {"loader": {"version": "0.15.0", "stable": true}}])"));
        start({.build_http = [this] { return srv.client(); }, .endpoints = srv.endpoints()});
        test::prepare_test_launch(root(), *app().login_cache, *app().settings.lock());
    }

    test::HttpsServer srv;
    test::GameMirror mirror{srv};
};

// The picker leaves the loader version open; each launch takes the one the
// loader's service offers. The pack names the version the launch took, and
// the instance stays open to newer loaders.
TEST_F(CreatePlayShareTest, AModdedInstanceFromThePickerIsPlayedAndSharedAsAPack) {
    const std::string mc(mc_version);
    auto made = call(app(), "create_instance", R"({"name":"Abendrunde","mcVersion":")" + mc + R"(","loader":"fabric"})");
    ASSERT_TRUE(made.ok) << made.body;
    const std::string id = made.json().at("id");
    ASSERT_EQ(call(app(), "launch_instance", R"({"id":")" + id + R"(","join":null})").body, "null");
    ASSERT_TRUE(shell.wait_for_event("game-exited", std::chrono::seconds(60)));
    EXPECT_EQ(shell.payloads("game-exited"), std::vector<std::string>{"[\"" + id + "\",0]"});
    const std::string record = store::read_file(store::instance_dir(root(), id) / "instance.json");
    ASSERT_EQ(store::load_instance(root(), id).loader_version, std::nullopt);

    const fs::path pack = home() / "Abendrunde.mrpack";
    shell.queue_dialog_answer(pack);
    auto exported = call(app(), "export_instance", R"({"id":")" + id + R"(","format":"mrpack"})");
    ASSERT_TRUE(exported.ok) << exported.body;
    EXPECT_EQ(exported.json(), pack.string());
    const auto index = json::read<json::Value>(modpack::read_archive_entry(pack, "modrinth.index.json"));
    EXPECT_EQ(index.at("dependencies"), (json::Value{{"fabric-loader", "0.15.0"}, {"minecraft", mc}}));
    // Not pinned: the record is as it was.
    EXPECT_EQ(store::read_file(store::instance_dir(root(), id) / "instance.json"), record);

    auto imported = call(app(), "import_pack_file", json::Value{{"path", pack.string()}}.dump());
    ASSERT_TRUE(imported.ok) << imported.body;
    const store::Instance copy = store::load_instance(root(), imported.json().at("instance").at("id").get<std::string>());
    EXPECT_EQ(copy.name, "Abendrunde");
    EXPECT_EQ(copy.mc_version, mc);
    EXPECT_EQ(copy.loader, store::Loader::fabric);
    EXPECT_EQ(copy.loader_version, "0.15.0");
}

}  // namespace
}  // namespace qm::app
