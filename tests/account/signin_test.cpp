/*
 * Drives the ms_login command end to end against a local HTTPS fixture server and a recording
 * shell, then checks the window it opens, how redirects are handled and what gets stored.
 * begin_login runs the command on another thread and polls the shell until the sign-in window
 * shows up. Each test then plays the browser by passing URLs to the window's navigation_filter or
 * by destroying the window, and reads the command's reply from the returned future. The
 * free-standing tests at the end call on_login_navigation and on_login_window_destroyed directly,
 * with a PendingLogin whose promise they own, to check URL filtering and the one-outcome rule
 * without any window.
 */
#include "app/signin.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account_test_util.hpp"
#include "core/account/accounts.hpp"
#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;

class SignInTest : public test::AppTest {
protected:
    // Every step of the token chain is routed to a succeeding reply before start, and start gets a
    // client factory and endpoints pointing at srv, so every request the app makes lands on this
    // fixture.
    SignInTest() {
        test::route_good_chain(srv);
        start({.build_http = [this] { return srv.client(); }, .endpoints = ep});
    }

    // Starts ms_login and waits for its sign-in window.
    std::future<test::Answer> begin_login(WindowSpec& window) {
        // The new sign-in window is detected by the shell's window count growing past this value,
        // and it is taken to be the last one appended.
        std::size_t before = shell.opened_windows().size();
        auto answer = std::async(std::launch::async, [this] { return test::call(app(), "ms_login"); });
        // Polls at most 1000 times at 10 ms, about ten seconds, so a command that never opens a
        // window ends the loop and fails the check below.
        for (int i = 0; i < 1000 && shell.opened_windows().size() == before; ++i) std::this_thread::sleep_for(10ms);
        auto opened = shell.opened_windows();
        EXPECT_GT(opened.size(), before);
        if (opened.size() > before) window = opened.back();
        return answer;
    }

    // Reads the state parameter the app put in the authorize URL, or an empty string when it is
    // absent; the URL itself must parse.
    static std::string state_of(const WindowSpec& window) {
        return query_param(*net::Url::parse(window.url), "state").value_or("");
    }
    // Builds a URL on the configured redirect address, which the navigation filter takes as the
    // sign-in's outcome instead of a page to load.
    std::string redirect(const std::string& query) const { return ep.ms_redirect + "?" + query; }
    // True once the shell has recorded a request to close the window labelled msa.
    bool closed_msa() const {
        auto calls = shell.calls();
        return std::find(calls.begin(), calls.end(), "close msa") != calls.end();
    }

    test::HttpsServer srv;
    net::Endpoints ep = srv.endpoints();
};

TEST_F(SignInTest, TheRedirectsCodeSignsInSavesCachesAndActivates) {
    app().settings.lock()->ms_client_id = "client-9";
    // The player's uuid is saved under an old name next to another account, so the test shows the
    // sign-in replacing that entry and moving it after the other one, which leaves Alex first and
    // Steve second.
    account::save_account(app().data_dir, {test::player_uuid, "Old", test::saved_refresh});
    account::save_account(app().data_dir, {"ffffffffffffffffffffffffffffffff", "Alex", "r2"});

    WindowSpec window;
    auto answer = begin_login(window);
    std::string state = state_of(window);
    // The state is 32 lowercase hex digits whose thirteenth is '4', the version digit of a random
    // UUID written without hyphens.
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(state[12], '4');
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(window.label, "msa");
    EXPECT_EQ(window.title, "Microsoft-Anmeldung");
    EXPECT_EQ(window.width, 520);
    EXPECT_EQ(window.height, 700);
    EXPECT_FALSE(window.bridge);
    // form_encode of one pair with an empty key yields "=" followed by the encoded value, and
    // substr(1) drops that leading '='.
    EXPECT_EQ(window.url, ep.ms_authorize + "?client_id=client-9&response_type=code&redirect_uri=" +
                              net::form_encode({{"", ep.ms_redirect}}).substr(1) +
                              "&scope=XboxLive.signin+offline_access&prompt=select_account&state=" + state);

    // The filter returns false, so the redirect page is never loaded. The code is decoded to "a
    // b/c" and form-encoded again for the token request, which is why the body checked below holds
    // "a+b%2Fc" again.
    EXPECT_FALSE(window.navigation_filter(redirect("code=a+b%2Fc&state=" + state)));
    auto reply = answer.get();
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, R"({"uuid":")" + test::player_uuid + R"(","name":"Steve"})");
    EXPECT_TRUE(closed_msa());

    EXPECT_NE(srv.requests(test::token_path).at(0).body.find("&code=a+b%2Fc&"), std::string::npos);
    auto saved = account::read_accounts(app().data_dir);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].name, "Alex");
    EXPECT_EQ(saved[1].uuid, test::player_uuid);
    EXPECT_EQ(saved[1].name, "Steve");
    EXPECT_EQ(saved[1].refresh_token, test::new_refresh);
    // The signed-in session is kept in the login cache under the player's uuid, holding the
    // Minecraft access token.
    EXPECT_EQ(app().login_cache->lock()->at(test::player_uuid).session.access_token, test::mc_access);
    EXPECT_EQ(app().settings.lock()->active_account, test::player_uuid);
    // Activation is written to settings.json on disk, not only held in memory.
    EXPECT_NE(store::read_file(app().data_dir / "settings.json").find(test::player_uuid), std::string::npos);
}

TEST_F(SignInTest, ClosingTheWindowCancelsAndAnEmptyClientIdIsSent) {
    app().settings.lock()->ms_client_id = "";
    WindowSpec window;
    auto answer = begin_login(window);
    // An empty client id is still sent, as an empty client_id parameter.
    EXPECT_TRUE(window.url.starts_with(ep.ms_authorize + "?client_id=&response_type=code&")) << window.url;

    // close_window only records the request in the shell, so the test runs the window's
    // on_destroyed hook itself, and that is what settles the pending sign-in as cancelled.
    shell.close_window("msa");
    window.on_destroyed();
    auto reply = answer.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "login cancelled");
    // Caught after the window is gone: blocked, nothing happens.
    EXPECT_FALSE(window.navigation_filter(redirect("code=c&state=" + state_of(window))));
    // No request reached the server: neither the cancelled sign-in nor the later redirect started
    // the token chain.
    EXPECT_EQ(srv.requests().size(), 0u);
    EXPECT_FALSE(app().settings.lock()->active_account);
}

TEST_F(SignInTest, ASecondSignInFailsAtTheWindowWhileTheFirstGoesOn) {
    WindowSpec window;
    auto first = begin_login(window);
    // The second call fails at once because a window labelled msa is already open, while the first
    // call keeps waiting for its redirect.
    auto second = test::call(app(), "ms_login");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.body, "a window labelled msa is already open");

    // Parameters are looked up by name, so state before code works as well.
    window.navigation_filter(redirect("state=" + state_of(window) + "&code=c"));
    EXPECT_TRUE(first.get().ok);
}

TEST_F(SignInTest, AChainFailureStoresNothingAndLeaksNoSecret) {
    // Only the last step, the profile fetch, fails; every earlier step has already returned
    // tokens.
    srv.route(std::string(test::profile_path), test::Reply::status_only(404));
    WindowSpec window;
    auto answer = begin_login(window);
    window.navigation_filter(redirect("code=" + test::auth_code + "&state=" + state_of(window)));
    auto reply = answer.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.body.find("404"), std::string::npos) << reply.body;
    test::expect_no_secret(reply.body);
    EXPECT_TRUE(closed_msa());
    // A failed chain does not even create the accounts file, and it leaves the login cache and the
    // active account untouched.
    EXPECT_FALSE(fs::exists(account::accounts_path(app().data_dir)));
    EXPECT_TRUE(app().login_cache->lock()->empty());
    EXPECT_FALSE(app().settings.lock()->active_account);
}

// A seal key that cannot be used is named in the sign-in's error and left
// alone; one that holds no key is set aside and the sign-in goes through.
TEST_F(SignInTest, ASealKeyThatCannotBeUsedIsNamedAndOneThatHoldsNoneIsReplaced) {
    // The seal key lives in the platform config directory, outside the test's data directory.
    const fs::path key = platform::config_dir() / "seal.key";
    auto sign_in = [&] {
        WindowSpec window;
        auto answer = begin_login(window);
        window.navigation_filter(redirect("code=c&state=" + state_of(window)));
        return answer.get();
    };
    // A directory in the key's place cannot be read as a key: the sign-in fails with the path and
    // the OS error, and the directory with its content stays where it is.
    fs::create_directories(key / "inside");
    auto reply = sign_in();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "seal key " + key.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(key / "inside"));
    EXPECT_FALSE(app().settings.lock()->active_account);

    fs::remove_all(key);
    // A file that holds no usable key is renamed to seal.key.damaged with its content kept, and
    // the sign-in then succeeds.
    test::write_text(key, "garbage");
    reply = sign_in();
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(test::read_text(key.string() + ".damaged"), "garbage");
    // Only one account is saved, because the failed first attempt stored nothing.
    ASSERT_EQ(account::read_accounts(app().data_dir).size(), 1u);
    EXPECT_EQ(account::read_accounts(app().data_dir)[0].refresh_token, test::new_refresh);
}

// The expected state for the navigation tests, 32 characters long; the filter compares it exactly.
const std::string state = "0123456789abcdef0123456789abcdef";

// The outcome the navigation filter hands over for `url`, or "nothing".
std::string outcome_of(const std::string& url, bool& allowed) {
    // Gives the filter a fresh promise and checks the future with a zero wait, so an unsettled
    // outcome reads as "nothing" without blocking. A settled value reads as "code " plus the
    // value, and a settled error reads as its chain text.
    PendingLogin pending;
    auto future = pending.sender.emplace().get_future();
    // Default Endpoints carry the real sign-in redirect address, which the case tables below use.
    allowed = on_login_navigation(url, net::Endpoints{}, state, pending);
    if (future.wait_for(0s) != std::future_status::ready) return "nothing";
    try {
        return "code " + future.get();
    } catch (const Error& e) {
        return e.chain();
    }
}

TEST(SignInNavigation, TheRedirectBecomesTheOutcomeAndIsNeverLoaded) {
    const std::string redirect = "https://login.live.com/oauth20_desktop.srf";
    struct Case {
        std::string url;
        std::string outcome;
    };
    // An empty code still counts as a code. A missing or wrong state is reported as a mismatch
    // even when an error is present, and the state must match exactly, not as a prefix or with one
    // character dropped. A fragment carries no query, so it has no state either.
    for (const auto& c : std::vector<Case>{
             {redirect + "?code=M.C5_x%2By+z%2F&state=" + state, "code M.C5_x+y z/"},
             {redirect + "?state=" + state + "&code=", "code "},
             {redirect + "?error=access_denied&state=" + state, "login denied: access_denied"},
             {redirect + "?error=access_denied&error_description=no", "login state mismatch"},
             {redirect + "?code=c&state=" + state.substr(1), "login state mismatch"},
             {redirect + "?code=c&state=" + state + "x", "login state mismatch"},
             {redirect + "?state=" + state, "no code in redirect"},
             {redirect + "#code=c", "login state mismatch"},
         }) {
        bool allowed = true;
        EXPECT_EQ(outcome_of(c.url, allowed), c.outcome) << c.url;
        // Every redirect, whatever its outcome, is blocked from loading.
        EXPECT_FALSE(allowed) << c.url;
    }
}

TEST(SignInNavigation, OnlyHttpsPagesOfTheSignInDomainsLoad) {
    struct Case {
        std::string url;
        bool allowed;
    };
    // Only https pages on the listed sign-in hosts load, and host case does not matter. Lookalike
    // hosts, the domain placed in a path, user info before the host, plain http and non-web
    // schemes are all refused.
    for (const auto& c : std::vector<Case>{
             {"https://login.live.com/oauth20_authorize.srf?client_id=x", true},
             {"https://account.live.com/", true},
             {"https://login.microsoftonline.com/common", true},
             {"https://www.microsoft.com/", true},
             {"https://logincdn.msauth.net/16.000/x.js", true},
             {"https://acctcdn.msftauth.net/x.css", true},
             {"https://sisu.xboxlive.com/connect", true},
             {"https://LOGIN.LIVE.COM/", true},
             {"http://login.live.com/", false},
             {"https://evillive.com/", false},
             {"https://live.com.evil.example/", false},
             {"https://example.com/login.live.com", false},
             {"https://user@login.live.com/", false},
             {"javascript:alert(1)", false},
             {"data:text/html,x", false},
             {"file:///etc/passwd", false},
         }) {
        bool allowed = false;
        // None of these addresses is the redirect, so none of them settles the sign-in.
        EXPECT_EQ(outcome_of(c.url, allowed), "nothing") << c.url;
        EXPECT_EQ(allowed, c.allowed) << c.url;
    }
}

TEST(SignInNavigation, OneOutcomeOnlyAndTheWindowsEndCancels) {
    PendingLogin pending;
    auto future = pending.sender.emplace().get_future();
    std::string url = "https://login.live.com/oauth20_desktop.srf?code=first&state=" + state;
    // The second identical redirect is blocked and ignored, and destroying the window afterwards
    // does not replace the first outcome.
    EXPECT_FALSE(on_login_navigation(url, net::Endpoints{}, state, pending));
    EXPECT_FALSE(on_login_navigation(url, net::Endpoints{}, state, pending));
    on_login_window_destroyed(pending);
    EXPECT_EQ(future.get(), "first");

    PendingLogin closed;
    auto cancelled = closed.sender.emplace().get_future();
    // Destroying the window before any outcome settles the promise with the "login cancelled"
    // error.
    on_login_window_destroyed(closed);
    EXPECT_EQ(test::error_of([&] { cancelled.get(); }), "login cancelled");
}

}  // namespace
}  // namespace qm::app
