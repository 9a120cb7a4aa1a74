/*
 * Tests how a launch gets a signed-in session: from the login cache while an entry is fresh,
 * otherwise by running the fixture's token chain and saving the refreshed account. The fixture
 * saves the active player first and "other" second, and sets the active uuid and a client id.
 * Cases cover when a login is required, what is cached and saved after a refresh, one chain shared
 * by concurrent launches, what survives failures and stops, a removal during a refresh, a stop
 * while waiting on the cache lock, and clearing the active account.
 */
#include "core/account/login_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "account_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::account {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::Reply;

class LaunchRefreshTest : public test::ChainTest {
protected:
    LaunchRefreshTest() {
        write_accounts(root(), {{test::player_uuid, "OldName", test::saved_refresh}, {"other", "Alex", "t-other"}});
        settings.active_account = test::player_uuid;
        settings.ms_client_id = "client-9";
    }
    // Every launch uses the fixture's one cache, so later launches see what earlier ones cached.
    LoginSession launch() { return ensure_launch_account(cache, *http, ep, root(), settings); }
    std::vector<Stored> saved() { return read_accounts(root()); }

    LoginCache cache;
    store::Settings settings;
};

// A login is required with no active account, with an active uuid that differs from the saved one
// only in letter case, and with an empty accounts file. None of these reaches the token endpoint.
TEST_F(LaunchRefreshTest, WithoutAnActiveSavedAccountLoginIsRequired) {
    auto required = [&](store::Settings s) { EXPECT_EQ(error_of([&] { ensure_launch_account(cache, *http, ep, root(), s); }), "login required"); };
    store::Settings none;
    required(none);
    store::Settings other_case = settings;
    other_case.active_account = "0A1B2C3D4E5F40718293A4B5C6D7E8F9";
    required(other_case);
    write_accounts(root(), {});
    required(settings);
    EXPECT_EQ(chain_runs(), 0u);
}

// The first launch sends the client id and the saved refresh token to the token endpoint. It saves
// the account last in the file, under the profile's name and with the new refresh token. A second
// launch comes from the cache: no new chain, and the file unchanged byte for byte.
TEST_F(LaunchRefreshTest, RefreshSavesTheAccountLastAndTheNextLaunchUsesTheCache) {
    LoginSession s = launch();
    EXPECT_EQ(s.name, "Steve");
    EXPECT_EQ(s.access_token, test::mc_access);
    EXPECT_NE(srv.requests(test::token_path)[0].body.find("client_id=client-9&refresh_token=" + test::saved_refresh),
              std::string::npos);

    auto list = saved();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uuid, "other");
    EXPECT_EQ(list[1].uuid, test::player_uuid);
    EXPECT_EQ(list[1].name, "Steve");
    EXPECT_EQ(list[1].refresh_token, test::new_refresh);

    std::string file_before = test::read_text(accounts_path(root()));
    EXPECT_EQ(launch().access_token, test::mc_access);
    EXPECT_EQ(chain_runs(), 1u);
    EXPECT_EQ(test::read_text(accounts_path(root())), file_before);

    // A new cache is a restart of the launcher: the chain runs again.
    LoginCache fresh;
    ensure_launch_account(fresh, *http, ep, root(), settings);
    EXPECT_EQ(chain_runs(), 2u);
}

// With no refresh token in the token reply and no expires_in in the login reply, the saved token
// stays and nothing is cached. So the second launch runs the chain again with the saved token.
TEST_F(LaunchRefreshTest, AnAnswerWithoutRefreshTokenOrLifetimeKeepsTheSavedTokenAndRefreshesEachTime) {
    srv.route(std::string(test::token_path), Reply::json(test::tokens_json("")));
    srv.route(std::string(test::mc_login_path), Reply::json(R"({"access_token":")" + test::mc_access + "\"}"));
    launch();
    launch();
    EXPECT_EQ(chain_runs(), 2u);
    EXPECT_EQ(saved().back().refresh_token, test::saved_refresh);
    EXPECT_EQ(srv.requests(test::token_path)[1].body.find(test::new_refresh), std::string::npos);
}

// An entry one hour ahead is used as is. An expiry set to now has passed by the time the launch
// checks it, so the chain runs and replaces the entry with the profile's name.
TEST_F(LaunchRefreshTest, AnEntryIsFreshOnlyBeforeItsExpiry) {
    LoginSession cached{"Cached", test::player_uuid, "cached-token", "msa"};
    cache.lock()->emplace(test::player_uuid, CachedLogin{cached, std::chrono::steady_clock::now() + 1h});
    EXPECT_EQ(launch().access_token, "cached-token");
    EXPECT_EQ(chain_runs(), 0u);

    (*cache.lock())[test::player_uuid].expires_at = std::chrono::steady_clock::now();
    EXPECT_EQ(launch().access_token, test::mc_access);
    EXPECT_EQ(chain_runs(), 1u);
    EXPECT_EQ(cache.lock()->at(test::player_uuid).session.name, "Steve");
}

// The 200 ms delay keeps the first chain running while the second launch arrives. The second waits
// and shares the first's result, so only one token request is made.
TEST_F(LaunchRefreshTest, TwoLaunchesAtOnceRunOneChain) {
    srv.route(std::string(test::token_path),
              Reply{.body = test::tokens_json(R"(,"refresh_token":")" + test::new_refresh + "\""),
                    .headers = {{"Content-Type", "application/json"}},
                    .delay = 200ms});
    LoginSession a, b;
    std::thread first([&] { a = launch(); });
    std::thread second([&] { b = launch(); });
    first.join();
    second.join();
    EXPECT_EQ(chain_runs(), 1u);
    EXPECT_EQ(a.access_token, test::mc_access);
    EXPECT_EQ(b.access_token, test::mc_access);
}

// The token reply carries no refresh token here, so nothing new needs saving before the failure.
// The file therefore stays as it was because of the failure alone, and the cache stays empty.
TEST_F(LaunchRefreshTest, AFailureLeavesTheCacheAndTheFileAsTheyWere) {
    srv.route(std::string(test::token_path), Reply::json(test::tokens_json("")));
    std::string file_before = test::read_text(accounts_path(root()));
    // The refusal's text comes through unchanged as the launch's error.
    srv.route(std::string(test::xsts_path), Reply{.status = 401, .body = R"({"XErr":2148916235})"});
    EXPECT_EQ(error_of([&] { launch(); }), "Xbox Live is not available in your country.");
    EXPECT_EQ(test::read_text(accounts_path(root())), file_before);
    EXPECT_TRUE(cache.lock()->empty());

    // The rewrite fails: a folder stands where the file's replacement must go.
    srv.route(std::string(test::xsts_path),
              Reply::json(R"({"Token":")" + test::xsts_token + R"(","DisplayClaims":{"xui":[]}})"));
    // Replacing the file with a non-empty folder means the rewrite after a successful chain cannot
    // land. The error must name no token, and nothing may be cached.
    std::filesystem::remove(accounts_path(root()));
    std::filesystem::create_directories(accounts_path(root()) / "x");
    Stored account{test::player_uuid, "OldName", test::saved_refresh};
    std::string text = error_of([&] { refresh_login(cache, *http, ep, "c", root(), account); });
    EXPECT_NE(text, "no error");
    test::expect_no_secret(text);
    EXPECT_TRUE(cache.lock()->empty());
}

// Once the token endpoint has answered with a new refresh token the saved one
// may be spent, so whatever ends the chain after that keeps the new one.
TEST_F(LaunchRefreshTest, ANewRefreshTokenOutlivesAStopOrAFailureLaterInTheChain) {
    // In both cases the token endpoint has already answered with new_refresh. Whether the Xbox
    // step stops the launch or fails, the saved record already holds the new token, and nothing is
    // cached.
    struct Case {
        std::string name;
        std::function<void(StopSignal&)> xbox;  // what Xbox Live user authentication does
        std::string error;
    };
    const Case cases[] = {
        {"stopped", [](StopSignal& stop) { stop.notify(); }, "cancelled"},
        {"failed", [](StopSignal&) { throw std::runtime_error("down"); },
         "HTTP status server error (500 Internal Server Error) for url ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten for each case, because the previous case changed its first record.
        write_accounts(root(), {{test::player_uuid, "OldName", test::saved_refresh}, {"other", "Alex", "t-other"}});
        StopSignal stop;
        // The handler runs during the Xbox request, after the token step, so the stop or fault
        // lands in the middle of the chain.
        srv.route(std::string(test::xbl_path), [&](const test::Received&) {
            c.xbox(stop);
            return Reply::json(R"({"Token":")" + test::xbl_token + R"(","DisplayClaims":{"xui":[{"uhs":"4411"}]}})");
        });
        std::string text = error_of([&] { ensure_launch_account(cache, *http, ep, root(), settings, &stop); });
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        test::expect_no_secret(text);
        auto list = saved();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].uuid, test::player_uuid);  // replaced in place, name kept
        EXPECT_EQ(list[0].name, "OldName");
        EXPECT_EQ(list[0].refresh_token, test::new_refresh);
        EXPECT_TRUE(cache.lock()->empty());
    }
}

TEST_F(LaunchRefreshTest, AnAccountRemovedDuringItsRefreshStaysRemoved) {
    // The removal runs while the chain waits for the profile: it rewrites the
    // file at once and then waits for the cache, which the refresh holds.
    std::thread removal;
    srv.route(std::string(test::profile_path), [&](const test::Received&) {
        removal = std::thread([&] { remove_account(root(), cache, test::player_uuid); });
        // The handler waits until the file no longer names the player, so the removal's rewrite is
        // certain to come before the refresh finishes. That refresh must then end in "login
        // required" without saving the account back.
        while (test::read_text(accounts_path(root())).find(test::player_uuid) != std::string::npos)
            std::this_thread::yield();
        return Reply::json(R"({"id":")" + std::string(test::player_uuid) + R"(","name":"Steve"})");
    });
    EXPECT_EQ(error_of([&] { launch(); }), "login required");
    removal.join();
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].uuid, "other");
    EXPECT_TRUE(cache.lock()->empty());
    EXPECT_EQ(error_of([&] { launch(); }), "login required");
}

TEST_F(LaunchRefreshTest, AStoppedLaunchGivesUpWaitingForARunningRefresh) {
    // The lock is held through a pointer so that it can be released at a chosen moment with
    // reset() once the launch has given up.
    auto held = std::make_unique<LoginCache::Lock>(cache.lock());
    StopSignal stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.notify();
    });
    // The launch blocks on the held cache. The stop after 50 ms ends that wait with "cancelled",
    // and no chain has run.
    EXPECT_EQ(error_of([&] { ensure_launch_account(cache, *http, ep, root(), settings, &stop); }), "cancelled");
    stopper.join();
    held.reset();
    EXPECT_EQ(chain_runs(), 0u);
}

TEST_F(LaunchRefreshTest, RemovingAnAccountDropsItsRecordAndItsCacheEntry) {
    launch();
    remove_account(root(), cache, test::player_uuid);
    EXPECT_TRUE(cache.lock()->empty());
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].uuid, "other");

    // With the file gone, removing an unknown uuid still writes an empty list.
    std::filesystem::remove(accounts_path(root()));
    remove_account(root(), cache, "nobody");
    EXPECT_EQ(test::read_text(accounts_path(root())), "[]");
}

TEST_F(LaunchRefreshTest, ForgettingTheActiveAccountSavesTheSettingsWithNoneActive) {
    // Forgetting a uuid that is not the active one changes nothing and writes no settings file.
    forget_active_account(settings, root(), "other");
    EXPECT_EQ(settings.active_account, test::player_uuid);
    EXPECT_FALSE(std::filesystem::exists(root() / "settings.json"));

    // Forgetting the active uuid clears it in memory and in the saved settings, so the next launch
    // requires a login.
    forget_active_account(settings, root(), test::player_uuid);
    EXPECT_EQ(settings.active_account, std::nullopt);
    EXPECT_EQ(store::parse_settings(test::read_text(root() / "settings.json")).active_account, std::nullopt);
    EXPECT_EQ(error_of([&] { launch(); }), "login required");
}

}  // namespace
}  // namespace qm::account
