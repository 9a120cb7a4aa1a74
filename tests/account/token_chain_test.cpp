/*
 * Checks the sign-in token chain against the fixture server. A Microsoft token request, made with
 * an authorization code or a saved refresh token, is followed by Xbox user authentication, XSTS
 * authorization, the Minecraft login and the profile fetch: five requests in that order, each
 * using a value from the previous answer. ChainTest routes every step to a good reply, so each
 * test reroutes only the step it examines. code_login_error runs the code grant, returns its error
 * text or "no error", and checks that the text carries no secret. login_expiry is tested
 * separately.
 */
#include "core/account/token_chain.hpp"

#include <gtest/gtest.h>

#include "account_test_util.hpp"
#include "core/net/http_client.hpp"

namespace qm::account {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::Reply;

class TokenChainTest : public test::ChainTest {
protected:
    LoginResult code_login() { return login_with_code(*http, ep, "client-1", test::auth_code); }
    std::string code_login_error() {
        std::string text = error_of([&] { code_login(); });
        test::expect_no_secret(text);
        return text;
    }
};

TEST_F(TokenChainTest, CodeGrantSendsEveryStepInOrderAndAssemblesTheResult) {
    LoginResult r = code_login();
    EXPECT_EQ(r.session.name, "Steve");
    EXPECT_EQ(r.session.uuid, test::player_uuid);
    EXPECT_EQ(r.session.access_token, test::mc_access);
    EXPECT_EQ(r.session.user_type, "msa");
    EXPECT_EQ(r.uuid, test::player_uuid);
    EXPECT_EQ(r.name, "Steve");
    EXPECT_EQ(r.refresh_token, test::new_refresh);
    EXPECT_EQ(r.expires_in, 86400s);

    auto sent = srv.requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].path, test::token_path);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form fields go in the order client_id, code, grant_type, redirect_uri, scope, and the
    // redirect URI is form-encoded without its leading '='.
    EXPECT_EQ(sent[0].body, "client_id=client-1&code=" + test::auth_code +
                                "&grant_type=authorization_code&redirect_uri=" +
                                net::form_encode({{"", ep.ms_redirect}}).substr(1) +
                                "&scope=XboxLive.signin+offline_access");

    EXPECT_EQ(sent[1].path, test::xbl_path);
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    // The Microsoft access token is sent as the RPS ticket behind a "d=" prefix.
    EXPECT_EQ(sent[1].body, R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=)" + test::ms_access +
                                R"(","SiteName":"user.auth.xboxlive.com"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(sent[2].path, test::xsts_path);
    EXPECT_EQ(sent[2].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[")" + test::xbl_token +
                                R"("]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    EXPECT_EQ(sent[3].path, test::mc_login_path);
    // The identity token joins the user hash from the Xbox answer and the XSTS token in the form
    // "x=<hash>;<token>".
    EXPECT_EQ(sent[3].body, R"({"identityToken":"XBL3.0 x=4411;)" + test::xsts_token + R"("})");
    EXPECT_EQ(sent[4].path, test::profile_path);
    EXPECT_EQ(sent[4].method, "GET");
    // The profile is fetched with a GET carrying the Minecraft token as a bearer and no body.
    EXPECT_EQ(sent[4].header("Authorization"), "Bearer " + test::mc_access);
    EXPECT_EQ(sent[4].body, "");
}

TEST_F(TokenChainTest, RefreshTokenComesFromTheAnswerElseTheSavedOne) {
    auto refresh = [&] { return login_with_refresh_token(*http, ep, "", test::saved_refresh); };
    EXPECT_EQ(refresh().refresh_token, test::new_refresh);
    // A refresh grant sends refresh_token in place of code; all other fields are the same, and an
    // empty client id is sent empty.
    EXPECT_EQ(srv.requests(test::token_path).back().body,
              "client_id=&refresh_token=" + test::saved_refresh + "&grant_type=refresh_token&redirect_uri=" +
                  net::form_encode({{"", ep.ms_redirect}}).substr(1) + "&scope=XboxLive.signin+offline_access");

    // When the answer lacks refresh_token or holds null there, a refresh keeps the saved token,
    // while a code grant has nothing to fall back on and fails with "no refresh token".
    for (std::string missing : {"", R"(,"refresh_token":null)"}) {
        srv.route(std::string(test::token_path), Reply::json(test::tokens_json(missing)));
        EXPECT_EQ(refresh().refresh_token, test::saved_refresh) << missing;
        EXPECT_EQ(code_login_error(), "no refresh token") << missing;
    }
}

TEST_F(TokenChainTest, TokenEndpointAcceptsOnlyTwoHundreds) {
    struct Case {
        int status;
        std::string error;
    };
    // Any 2xx status is accepted, even 299, and any 300 or above fails with its reason phrase, or
    // "<unknown status code>" for 599.
    for (const auto& c : std::vector<Case>{{299, "no error"},
                                           {300, "Microsoft token request failed (300 Multiple Choices)"},
                                           {400, "Microsoft token request failed (400 Bad Request)"},
                                           {599, "Microsoft token request failed (599 <unknown status code>)"}}) {
        srv.route(std::string(test::token_path),
                  Reply{.status = c.status,
                        .body = test::tokens_json(R"(,"refresh_token":")" + test::new_refresh + "\""),
                        .headers = {{"Content-Type", "application/json"}}});
        EXPECT_EQ(code_login_error(), c.error) << c.status;
    }
    // Only the 299 case went on to the Xbox step.
    EXPECT_EQ(srv.count(test::xbl_path), 1u);
}

// "invalid_grant" refuses the grant itself: for a saved refresh token only a
// new sign-in helps; a sign-in's own code refused stays the endpoint's error.
TEST_F(TokenChainTest, ARefusedRefreshTokenAsksForANewSignIn) {
    srv.route(std::string(test::token_path),
              Reply{.status = 400,
                    .body = R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})",
                    .headers = {{"Content-Type", "application/json"}}});
    EXPECT_EQ(error_of([&] { login_with_refresh_token(*http, ep, "", test::saved_refresh); }),
              "login required: Microsoft no longer accepts the saved sign-in (invalid_grant)");
    // The same refusal on a code grant gives the plain status error instead.
    EXPECT_EQ(code_login_error(), "Microsoft token request failed (400 Bad Request)");
}

TEST_F(TokenChainTest, UserHashComesFromTheFirstClaimOnly) {
    // The user hash is read only from the first xui claim, so an empty list or a first claim
    // without uhs fails even when a later claim has one, and the chain stops before XSTS.
    for (std::string xui : {"[]", "[{}]", R"([{"xid":"1"},{"uhs":"9"}])"}) {
        srv.route(std::string(test::xbl_path), Reply::json(R"({"Token":"t","DisplayClaims":{"xui":)" + xui + "}}"));
        EXPECT_EQ(code_login_error(), "no uhs") << xui;
    }
    srv.route(std::string(test::xbl_path),
              Reply::json(R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"first"},{"uhs":"second"}]}})"));
    code_login();
    EXPECT_EQ(srv.requests(test::mc_login_path).back().body,
              R"({"identityToken":"XBL3.0 x=first;)" + test::xsts_token + R"("})");
    // Only the successful run at the end reached XSTS.
    EXPECT_EQ(srv.count(test::xsts_path), 1u);
}

TEST_F(TokenChainTest, XstsRefusalsGiveTheirMessages) {
    const std::string general = "Xbox login failed.";
    struct Case {
        std::string body;
        std::string error;
    };
    // A 401 maps only JSON integer XErr values with a known message; the other codes, an XErr
    // given as a string, float or negative number, a missing XErr, and an empty or non-JSON body
    // all give the general message.
    for (const auto& c : std::vector<Case>{
             {R"({"XErr":2148916233})", "This Microsoft account has no Xbox account. Create one on the Xbox website."},
             {R"({"XErr":2148916234})", general},
             {R"({"XErr":2148916235})", "Xbox Live is not available in your country."},
             {R"({"Identity":"0","XErr":2148916238,"Message":""})",
              "Child account: it must be added to a family by an adult."},
             {R"({"XErr":"2148916238"})", general},
             {R"({"XErr":2148916238.0})", general},
             {R"({"XErr":-2148916238})", general},
             {R"({"XErr":2148916239})", general},
             {"{}", general},
             {"", general},
             {"<html>denied</html>", general},
         }) {
        srv.route(std::string(test::xsts_path), Reply{.status = 401, .body = c.body});
        EXPECT_EQ(code_login_error(), c.error) << c.body;
    }
    // The XErr mapping applies only to a 401, so a 403 gives the HTTP client's generic status
    // error with the URL.
    srv.route(std::string(test::xsts_path), Reply{.status = 403, .body = R"({"XErr":2148916238})"});
    EXPECT_EQ(code_login_error(), "HTTP status client error (403 Forbidden) for url (" +
                                      srv.url(test::xsts_path) + ")");
    // No XSTS refusal ever reached the Minecraft login.
    EXPECT_EQ(srv.count(test::mc_login_path), 0u);
}

TEST_F(TokenChainTest, LaterStepsFailWithTheClientsStatusAndDecodeErrors) {
    srv.route(std::string(test::mc_login_path), Reply::status_only(503));
    EXPECT_EQ(code_login_error(), "HTTP status server error (503 Service Unavailable) for url (" +
                                      srv.url(test::mc_login_path) + ")");

    srv.route(std::string(test::mc_login_path),
              Reply::json(R"({"access_token":")" + test::mc_access + R"(","expires_in":-1})"));
    // A negative expires_in fails decoding instead of being clamped.
    EXPECT_NE(code_login_error().find("error decoding response body: invalid value: integer `-1`"),
              std::string::npos);

    srv.route(std::string(test::mc_login_path),
              Reply::json(R"({"access_token":")" + test::mc_access + R"(","expires_in":100000})"));
    srv.route(std::string(test::profile_path), Reply::json(R"({"id":"u"})"));
    EXPECT_NE(code_login_error().find("error decoding response body: missing field `name`"), std::string::npos);
    srv.route(std::string(test::profile_path), Reply::status_only(404));
    EXPECT_EQ(code_login_error(), "HTTP status client error (404 Not Found) for url (" +
                                      srv.url(test::profile_path) + ")");

    route_profile("Alex");
    // The full lifetime from the answer is returned unchanged, and an answer without expires_in
    // gives zero.
    EXPECT_EQ(code_login().expires_in, 100000s);
    srv.route(std::string(test::mc_login_path), Reply::json(R"({"access_token":")" + test::mc_access + "\"}"));
    EXPECT_EQ(code_login().expires_in, 0s);
}

TEST_F(TokenChainTest, ARedirectIsNotFollowedWithTheSecrets) {
    srv.route(std::string(test::token_path), Reply::redirect(srv.url("/elsewhere"), 307));
    // A redirect from the token endpoint counts as a failed status, and the target is never
    // requested, so the form holding the code is not sent on.
    EXPECT_EQ(code_login_error(), "Microsoft token request failed (307 Temporary Redirect)");
    EXPECT_EQ(srv.count("/elsewhere"), 0u);
}

TEST(LoginExpiryTest, CapsAtADayLessTenMinutesNeverBeforeNow) {
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::chrono::seconds lifetime, after;
    };
    // The expiry is now plus the lifetime capped at 86400 s, less 600 s, and never earlier than
    // now. For example, 3600 s gives 3000 s, 100000 s is capped and gives 85800 s, 601 s gives 1
    // s, and 600 s or 0 s give now.
    for (const auto& c : std::vector<Case>{
             {86400s, 85800s}, {100000s, 85800s}, {3600s, 3000s}, {601s, 1s}, {600s, 0s}, {0s, 0s}})
        EXPECT_EQ(login_expiry(now, c.lifetime), now + c.after) << c.lifetime.count();
}

}  // namespace
}  // namespace qm::account
