// The account and player commands through the launcher's dispatcher.

#include <gtest/gtest.h>

#include "core/account/accounts.hpp"
#include "core/account/skins.hpp"
#include "account_test_util.hpp"
#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "skin_test_util.hpp"
#include "support/recording_shell.hpp"
#include "support/test_game.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// steve has the same text as test::player_uuid in account_test_util.hpp. Both are 32 lowercase hex
// characters.
const std::string steve = "0a1b2c3d4e5f40718293a4b5c6d7e8f9";
const std::string alex = "11111111222233334444555555555555";

// The app is started with the fixture server's client and endpoints, so every request the commands
// make reaches srv and can be counted. srv is built before the constructor body runs.
class AccountCommandsTest : public test::AppTest {
protected:
    AccountCommandsTest() { start({.build_http = [this] { return srv.client(); }, .endpoints = srv.endpoints()}); }

    // Each saved record gets the refresh token "refresh-<name>".
    void save(const std::string& uuid, const std::string& name) {
        account::save_account(app().data_dir, {uuid, name, "refresh-" + name});
    }
    // The settings are changed under their lock; nullopt leaves no account active.
    void set_active(std::optional<std::string> uuid) { app().settings.lock()->active_account = std::move(uuid); }
    // A failed command fails the test. It then returns a null JSON value, so the comparison that
    // follows fails instead of throwing.
    ordered_json answer(std::string_view command, std::string_view args = "{}") {
        auto a = test::call(app(), command, args);
        EXPECT_TRUE(a.ok) << a.body;
        return a.ok ? a.json() : ordered_json();
    }
    // player_info and refresh_skin both answer with this shape. skin is a data URL or null, and
    // skin_error is a text or null.
    static ordered_json player(bool signed_in, const std::string& name, const ordered_json& skin, bool slim,
                               const ordered_json& error) {
        return {{"signed_in", signed_in}, {"name", name}, {"skin", skin}, {"slim", slim}, {"skin_error", error}};
    }
    // The cached skin file's modification time is moved 7 hours back. The test does this before
    // the refreshes that must reach the server.
    void age_skin(const std::string& uuid) {
        auto p = account::skin_path(app().data_dir, uuid);
        fs::last_write_time(p, fs::last_write_time(p) - 7h);
    }

    test::HttpsServer srv;
    // This is the data URL the commands give for the fixture skin PNG.
    const std::string cached = "data:image/png;base64," + crypto::base64_encode(test::skin_png());
};

TEST_F(AccountCommandsTest, WithoutASavedActiveAccountThePlayerIsSignedOutAndNothingIsAsked) {
    save(alex, "Alex");
    // The cases are no active account, and steve active while only alex is saved.
    for (auto active : {std::optional<std::string>(), std::optional<std::string>(steve)}) {
        set_active(active);
        for (auto command : {"player_info", "refresh_skin"})
            EXPECT_EQ(answer(command), player(false, "", nullptr, false, nullptr)) << command;
    }
    EXPECT_EQ(srv.requests().size(), 0u);
}

// Refreshing with no skin served gives the no-own-skin error. Once a slim skin is served, a
// refresh caches it. With the cache aged, a 429 keeps the cached skin and adds the rate-limit
// text, while a 404 keeps it without an error.
TEST_F(AccountCommandsTest, PlayerSkinFromTheCacheAndFromARefresh) {
    save(steve, "Steve");
    set_active(steve);
    EXPECT_EQ(answer("player_info"), player(true, "Steve", nullptr, false, nullptr));
    EXPECT_EQ(answer("refresh_skin"), player(true, "Steve", nullptr, false, "Dein Konto hat keinen eigenen Skin"));

    // The third argument makes the served skin slim, which the answer reports as slim true.
    test::route_skin(srv, steve, true);
    EXPECT_EQ(answer("refresh_skin"), player(true, "Steve", cached, true, nullptr));

    const std::string profile = std::string(test::session_prefix) + steve;
    age_skin(steve);
    srv.route(profile, test::Reply::status_only(429));
    EXPECT_EQ(answer("refresh_skin"),
              player(true, "Steve", cached, true, "Mojang limits skin requests, try again in a minute"));
    srv.route(profile, test::Reply::status_only(404));
    EXPECT_EQ(answer("refresh_skin"), player(true, "Steve", cached, true, nullptr));

    // player_info reads only the cache: the request count must not grow while it runs.
    std::size_t asked = srv.requests().size();
    EXPECT_EQ(answer("player_info"), player(true, "Steve", cached, true, nullptr));
    // A skin file that is not a PNG is reported as invalid, with no skin and slim false.
    store::write_file_atomic(account::skin_path(app().data_dir, steve), "broken");
    EXPECT_EQ(answer("player_info"), player(true, "Steve", nullptr, false, "cached skin is not valid"));
    EXPECT_EQ(srv.requests().size(), asked);
}

// list_accounts reads only the cache, so before any refresh every skin is null and no request is
// made. The refresh fetches steve's and the third account's skins, and "bad.uuid" gets none
// without stopping the others.
TEST_F(AccountCommandsTest, AccountListsWithSkinsAndOneFailingAccountStopsNoOther) {
    const std::string third = "33333333333333333333333333333333";
    save(steve, "Steve");
    save("bad.uuid", "Broken");
    save(third, "Third");
    test::route_skin(srv, steve, true);
    test::route_skin(srv, third);

    auto entry = [](const std::string& uuid, const std::string& name, const ordered_json& skin) {
        return ordered_json{{"uuid", uuid}, {"name", name}, {"skin", skin}};
    };
    EXPECT_EQ(answer("list_accounts"), ordered_json::array({entry(steve, "Steve", nullptr),
                                                            entry("bad.uuid", "Broken", nullptr),
                                                            entry(third, "Third", nullptr)}));
    EXPECT_EQ(srv.requests().size(), 0u);

    auto listed = ordered_json::array(
        {entry(steve, "Steve", cached), entry("bad.uuid", "Broken", nullptr), entry(third, "Third", cached)});
    EXPECT_EQ(answer("refresh_account_skins"), listed);
    EXPECT_EQ(answer("list_accounts"), listed);

    // Breaking steve's skin metadata with a lone "{" hides steve's skin alone from the list. The
    // skin file itself is untouched.
    store::write_file_atomic(account::skin_meta_path(app().data_dir, steve), "{");
    listed[0]["skin"] = nullptr;
    EXPECT_EQ(answer("list_accounts"), listed);
}

TEST_F(AccountCommandsTest, RemovingTheActiveAccountSignsThePlayerOut) {
    save(steve, "Steve");
    save(alex, "Alex");
    set_active(steve);
    // remove_account answers null, clears the active account, and leaves no trace of steve's uuid
    // in settings.json.
    EXPECT_EQ(answer("remove_account", R"({"uuid":")" + steve + "\"}"), nullptr);
    EXPECT_EQ(answer("player_info"), player(false, "", nullptr, false, nullptr));
    EXPECT_EQ(answer("list_accounts"), ordered_json::array({{{"uuid", alex}, {"name", "Alex"}, {"skin", nullptr}}}));
    EXPECT_EQ(store::read_file(app().data_dir / "settings.json").find(steve), std::string::npos);
}

// A launch through the command table whose account must be refreshed at the
// token endpoint of the fixture server.
class AccountLaunchTest : public test::AppTest {
protected:
    // The good chain is routed before start so the app's first requests find it. The login cache
    // is emptied so each launch must go to the token endpoint.
    AccountLaunchTest() {
        test::route_good_chain(srv);
        start({.build_http = [this] { return srv.client(); }, .endpoints = srv.endpoints()});
        test::prepare_test_launch(root(), *app().login_cache, *app().settings.lock());
        app().login_cache->lock()->clear();
        shell.open_window({.label = "main"});
        id = store::new_instance(root(), "Game", std::string(test::test_game_version), store::Loader::vanilla, {}, {})
                 .id;
    }
    // A failed call comes back as "error: <body>", so each case compares against a single string.
    std::string launch() {
        auto a = test::call(app(), "launch_instance", R"({"id":")" + id + R"(","join":null})");
        return a.ok ? a.body : "error: " + a.body;
    }
    std::vector<std::string> saved_names() {
        std::vector<std::string> out;
        for (const auto& s : account::read_accounts(root())) out.push_back(s.name);
        return out;
    }

    test::HttpsServer srv;
    std::string id;
};

// A refresh token Microsoft refuses asks for a new sign-in, as a missing
// account does (the page offers one for "login required"); other refusals
// and faults of the service keep their own text. The saved account stays in
// every case: a new sign-in replaces it.
TEST_F(AccountLaunchTest, ARefusedRefreshTokenAsksForANewSignInAndKeepsTheAccount) {
    // Only a 400 whose JSON error is invalid_grant becomes "login required". invalid_request, a
    // 503 carrying invalid_grant, and a body that is not JSON all keep the generic text with their
    // status.
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"AADSTS70000: the grant has expired"})",
         "error: login required: Microsoft no longer accepts the saved sign-in (invalid_grant)"},
        {400, R"({"error":"invalid_request"})", "error: Microsoft token request failed (400 Bad Request)"},
        {503, R"({"error":"invalid_grant"})", "error: Microsoft token request failed (503 Service Unavailable)"},
        {400, "invalid_grant", "error: Microsoft token request failed (400 Bad Request)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The reply is built as JSON, and then its status is overridden for the case.
        test::Reply reply = test::Reply::json(c.body);
        reply.status = c.status;
        srv.route(std::string(test::token_path), reply);
        EXPECT_EQ(launch(), c.error);
        EXPECT_EQ(saved_names(), std::vector<std::string>{"Steve"});
        EXPECT_EQ(app().settings.lock()->active_account, std::string(test::test_player_uuid));
    }
}

// With a seal key that cannot be used the saved accounts cannot be opened:
// none is listed and a launch asks for a sign-in; what needs the key to seal
// (a CurseForge key saved, a sign-in) names it.
TEST_F(AccountLaunchTest, ASealKeyThatCannotBeUsedIsNamedWhereItIsNeeded) {
    // A folder at the seal key's path makes the key unusable. Listing shows nothing, the player
    // reads as signed out, and a launch needs a login. Saving a CurseForge key fails with the path
    // and the OS error, and the folder is left as it was.
    const fs::path key = platform::config_dir() / "seal.key";
    fs::remove(key);
    fs::create_directories(key);
    auto listed = test::call(app(), "list_accounts");
    EXPECT_EQ(listed.body, "[]");
    EXPECT_EQ(test::call(app(), "player_info").json()["signed_in"], false);
    EXPECT_EQ(launch(), "error: login required");

    // The current settings are turned into JSON, and the key is added before they are sent back
    // compactly.
    auto settings = store::settings_value(app().settings.copy());
    settings["curseforge_key"] = "$2a$10$key";
    auto saved = test::call(app(), "save_settings", R"({"settings":)" + json::dump_compact(settings) + "}");
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.body, "seal key " + key.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(key));
}

}  // namespace
}  // namespace qm::app
