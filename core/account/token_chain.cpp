/*
 * Turns an OAuth grant into a Minecraft session through five requests in fixed order, each feeding
 * the next. request_tokens yields a Microsoft access token, and xbox_user_auth trades it for an
 * Xbox token and a user hash. xsts_token exchanges that Xbox token for an XSTS token,
 * minecraft_login joins the hash and the XSTS token into a Minecraft access token, and
 * minecraft_profile reads the player. run_chain drives the sequence, and when a later step fails
 * it hands any newly issued refresh token to the caller's callback before rethrowing. The two
 * public entry points differ only in the grant form and in whether a saved refresh token serves as
 * the fallback that finish_login falls back on.
 */
#include "core/account/token_chain.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

namespace qm::account {

namespace {

using net::Request;
using net::Response;

// Every request of the chain carries a secret (in its body or its
// authorization header), so none follows a redirect to another host.
Response send(const net::HttpClient& http, Request request, StopSignal* stop) {
    // Set on the by-value copy, so the caller's Request is not changed.
    request.follow_redirects = false;
    // Ties each step to the caller's stop signal, so a stop aborts the chain inside whichever
    // request is running.
    request.stop_on(stop);
    return http.send(request);
}

// Whether the token endpoint refused the grant itself (OAuth's
// "invalid_grant": a refresh token expired, revoked or spent), as opposed to
// a fault of the request or the service.
bool grant_refused(const Response& resp) {
    // Only a 400 can carry the refusal: a 401 with an invalid_grant body still returns false and
    // gets the general status error.
    if (resp.status != 400) return false;
    try {
        const json::Document doc = json::Document::parse(resp.body);
        // A JSON array, string or number names no error either.
        if (!doc.value().is_object()) return false;
        auto error = doc.value().find("error");
        // The match must be exact, so another OAuth error such as invalid_client gives false and
        // keeps its own status message.
        return error != doc.value().end() && *error == "invalid_grant";
    } catch (const Error&) {
        return false;  // a body that is not JSON names no OAuth error
    }
}

Tokens request_tokens(const net::HttpClient& http, const net::Endpoints& ep, const net::QueryPairs& form,
                      StopSignal* stop, bool refresh_grant) {
    // A form-encoded POST, so the code or refresh token travels in the body, not in the URL.
    Response resp = send(http, Request::post(ep.ms_token).form(form), stop);
    // A saved sign-in Microsoft no longer takes: only a new sign-in helps.
    if (refresh_grant && grant_refused(resp))
        throw Error("login required: Microsoft no longer accepts the saved sign-in (invalid_grant)");
    // Checked after the refusal test, so a refused refresh grant gets the login-required text,
    // while any other non-2xx answer, e.g. 503, becomes the failure text with 503 and its reason
    // phrase, without the body.
    if (resp.status < 200 || resp.status > 299)
        throw Error("Microsoft token request failed (" + std::to_string(resp.status) + " " +
                    std::string(net::reason_phrase(resp.status)) + ")");
    // A 2xx body without access_token fails in the reader; refresh_token may be absent.
    return resp.json<Tokens>();
}

// Xbox Live user authentication: the Xbox Live token and the user hash.
std::pair<std::string, std::string> xbox_user_auth(const net::HttpClient& http, const net::Endpoints& ep,
                                                   const std::string& ms_access_token, StopSignal* stop) {
    // Keys in ascending order, as the service's own clients send them.
    json::Value properties = json::Value::object();
    properties["AuthMethod"] = "RPS";
    // The Microsoft access token goes out as the ticket behind a fixed "d=" prefix.
    properties["RpsTicket"] = "d=" + ms_access_token;
    properties["SiteName"] = xbox_site_name;
    json::Value body = json::Value::object();
    body["Properties"] = std::move(properties);
    body["RelyingParty"] = xbox_relying_party;
    body["TokenType"] = "JWT";

    Response resp = send(http, Request::post(ep.xbox_user_auth).json(body), stop);
    // A status from 400 to 599 throws here before the body is parsed.
    resp.error_for_status();
    auto xbl = resp.json<XblResp>();
    const auto& xui = xbl.DisplayClaims.xui;
    // The hash comes from the first xui entry only: an empty list and a first entry without "uhs"
    // both fail with "no uhs".
    if (xui.empty()) throw Error("no uhs");
    auto uhs = xui.front().find("uhs");
    if (uhs == xui.front().end()) throw Error("no uhs");
    // The token is moved out of the parsed answer; the hash is copied from the claim map.
    return {std::move(xbl.Token), uhs->second};
}

std::string xsts_token(const net::HttpClient& http, const net::Endpoints& ep, const std::string& xbl_token,
                       StopSignal* stop) {
    json::Value properties = json::Value::object();
    properties["SandboxId"] = "RETAIL";
    // The Xbox token is the single element of UserTokens.
    properties["UserTokens"] = json::Value::array({xbl_token});
    json::Value body = json::Value::object();
    body["Properties"] = std::move(properties);
    body["RelyingParty"] = minecraft_relying_party;
    body["TokenType"] = "JWT";

    Response resp = send(http, Request::post(ep.xsts_authorize).json(body), stop);
    // Tested before error_for_status, so a 401 becomes a readable message chosen by its XErr
    // number rather than a bare status error.
    if (resp.status == 401) throw Error(xsts_error_message(resp.body));
    resp.error_for_status();
    // Only Token is kept here; the user hash from the earlier step is the one used by the login.
    return resp.json<XblResp>().Token;
}

Mc minecraft_login(const net::HttpClient& http, const net::Endpoints& ep, const std::string& uhs,
                   const std::string& xsts, StopSignal* stop) {
    json::Value body = json::Value::object();
    // For example, hash "abc" and XSTS token "T" give "XBL3.0 x=abc;T".
    body["identityToken"] = "XBL3.0 x=" + uhs + ";" + xsts;
    Response resp = send(http, Request::post(ep.minecraft_services + "/authentication/login_with_xbox").json(body), stop);
    resp.error_for_status();
    return resp.json<Mc>();
}

Profile minecraft_profile(const net::HttpClient& http, const net::Endpoints& ep, const std::string& mc_token,
                          StopSignal* stop) {
    // The only GET of the chain; the Minecraft token goes in a bearer header.
    Response resp = send(http, Request::get(ep.minecraft_services + "/minecraft/profile").bearer(mc_token), stop);
    resp.error_for_status();
    return resp.json<Profile>();
}

// `fallback` is the saved refresh token for the refresh grant and empty for the code grant;
// `rotated` is used only when a step after the token request fails.
LoginResult run_chain(const net::HttpClient& http, const net::Endpoints& ep, const net::QueryPairs& grant,
                      std::optional<std::string> fallback, StopSignal* stop, const RotatedToken& rotated) {
    // Only the refresh grant has a fallback: the saved token it sends.
    Tokens tokens = request_tokens(http, ep, grant, stop, fallback.has_value());
    try {
        auto [xbl, uhs] = xbox_user_auth(http, ep, tokens.access_token, stop);
        std::string xsts = xsts_token(http, ep, xbl, stop);
        Mc mc = minecraft_login(http, ep, uhs, xsts, stop);
        Profile profile = minecraft_profile(http, ep, mc.access_token, stop);
        // expires_in is 0 when the login answer lacked it.
        return finish_login(std::move(fallback), std::move(tokens), std::move(mc.access_token), std::move(profile),
                            std::chrono::seconds(mc.expires_in));
    } catch (...) {
        // The grant may be spent now: hand its successor over before the error goes on.
        if (rotated && tokens.refresh_token) {
            // Only a refresh token returned by this grant is handed over; the code grant passes an
            // empty callback, so the test above skips this.
            try {
                rotated(*tokens.refresh_token);
            } catch (const std::exception& e) {
                // Only the exception's own text is written, not the token, and the chain's
                // original error is what the rethrow below carries.
                std::cerr << "sign-in: the new refresh token could not be kept: " << e.what() << '\n';
            }
        }
        // Rethrows the original exception unchanged, whatever its type.
        throw;
    }
}

}  // namespace

Tokens Tokens::from_json(const json::Reader& r) {
    auto o = r.object("struct Tokens");
    // A missing refresh_token reads as nullopt; a missing access_token fails the read.
    return {o.req<std::string>("access_token"), o.opt<std::optional<std::string>>("refresh_token", std::nullopt)};
}

Claims Claims::from_json(const json::Reader& r) {
    auto o = r.object("struct Claims");
    return {o.req<std::vector<std::map<std::string, std::string>>>("xui")};
}

XblResp XblResp::from_json(const json::Reader& r) {
    auto o = r.object("struct XblResp");
    return {o.req<std::string>("Token"), o.req<Claims>("DisplayClaims")};
}

Mc Mc::from_json(const json::Reader& r) {
    auto o = r.object("struct Mc");
    // A missing expires_in reads as 0, which login_expiry turns into expiry at once.
    return {o.req<std::string>("access_token"), o.opt<std::uint64_t>("expires_in", 0)};
}

Profile Profile::from_json(const json::Reader& r) {
    auto o = r.object("struct Profile");
    return {o.req<std::string>("id"), o.req<std::string>("name")};
}

// Any parse failure, a non-object body, a missing or non-unsigned XErr, or an unknown number all
// end in the general text.
std::string xsts_error_message(std::string_view body) {
    std::optional<json::Document> doc;
    try {
        doc = json::Document::parse(body);
    } catch (const Error&) {
        // A refusal whose body is not JSON has no error number: the general message.
    }
    if (doc && doc->value().is_object()) {
        auto it = doc->value().find("XErr");
        // A negative or fractional XErr is not an unsigned number and falls through to the general
        // message.
        if (it != doc->value().end() && it->is_number_unsigned()) {
            switch (it->get<std::uint64_t>()) {
                case 2148916233: return "This Microsoft account has no Xbox account. Create one on the Xbox website.";
                case 2148916235: return "Xbox Live is not available in your country.";
                case 2148916238: return "Child account: it must be added to a family by an adult.";
                default: break;
            }
        }
    }
    return "Xbox login failed.";
}

LoginResult finish_login(std::optional<std::string> fallback_refresh_token, Tokens tokens,
                         std::string minecraft_access_token, Profile profile, std::chrono::seconds lifetime) {
    // The endpoint's new token wins: an answer with refresh_token "B" yields B, while one without
    // it keeps the saved "A".
    std::optional<std::string> refresh = tokens.refresh_token ? std::move(tokens.refresh_token)
                                                              : std::move(fallback_refresh_token);
    // Reached only by a code grant whose answer had no refresh token, since the refresh grant
    // always passes a fallback.
    if (!refresh) throw Error("no refresh token");
    LoginResult result;
    // The session takes copies of name and id before they are moved into the fields below; putting
    // those moves first would leave the session with moved-from strings.
    result.session = LoginSession{profile.name, profile.id, std::move(minecraft_access_token), "msa"};
    result.uuid = std::move(profile.id);
    result.name = std::move(profile.name);
    result.refresh_token = std::move(*refresh);
    result.expires_in = lifetime;
    return result;
}

std::chrono::steady_clock::time_point login_expiry(std::chrono::steady_clock::time_point now,
                                                   std::chrono::seconds lifetime) {
    using std::chrono::seconds;
    seconds capped = std::min(lifetime, seconds(86400));
    // Examples: 3600 s gives now + 3000 s, 200000 s is capped to give now + 85800 s, and 300 s
    // gives now itself.
    return now + std::max(seconds(0), capped - seconds(600));
}

LoginResult login_with_code(const net::HttpClient& http, const net::Endpoints& endpoints, std::string_view client_id,
                            std::string_view code, StopSignal* stop) {
    net::QueryPairs grant = {{"client_id", std::string(client_id)},
                             {"code", std::string(code)},
                             {"grant_type", "authorization_code"},
                             {"redirect_uri", endpoints.ms_redirect},
                             {"scope", std::string(oauth_scope)}};
    // No fallback and no rotation callback: a code grant has no saved token to keep or lose.
    return run_chain(http, endpoints, grant, std::nullopt, stop, {});
}

LoginResult login_with_refresh_token(const net::HttpClient& http, const net::Endpoints& endpoints,
                                     std::string_view client_id, std::string_view refresh_token, StopSignal* stop,
                                     const RotatedToken& rotated) {
    net::QueryPairs grant = {{"client_id", std::string(client_id)},
                             {"refresh_token", std::string(refresh_token)},
                             {"grant_type", "refresh_token"},
                             {"redirect_uri", endpoints.ms_redirect},
                             {"scope", std::string(oauth_scope)}};
    // The saved token is both the grant and, copied into a std::string, the fallback.
    return run_chain(http, endpoints, grant, std::string(refresh_token), stop, rotated);
}

}  // namespace qm::account
