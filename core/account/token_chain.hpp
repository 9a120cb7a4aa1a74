#pragma once
// The Microsoft sign-in token chain: an OAuth grant (an authorization code or
// a saved refresh token) becomes a Minecraft session in five requests, one
// after another: the Microsoft token endpoint, Xbox Live user authentication,
// XSTS authorization, the Minecraft services login and the player profile.
//
// The chain keeps no state, takes no lock and writes nothing; its callers
// store the outcome. Access tokens, refresh tokens, the authorization code and
// the XSTS token never reach an error text or a log line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/session/login.hpp"
#include "core/stop_signal.hpp"
#include "core/store/json.hpp"

namespace qm::account {

using session::LoginSession;

// Fixed identifiers the services expect, whichever address they are reached at.
inline constexpr std::string_view oauth_scope = "XboxLive.signin offline_access";
inline constexpr std::string_view xbox_relying_party = "http://auth.xboxlive.com";
inline constexpr std::string_view minecraft_relying_party = "rp://api.minecraftservices.com/";
inline constexpr std::string_view xbox_site_name = "user.auth.xboxlive.com";

// The Microsoft token endpoint's answer.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;  // missing or null: none
    static Tokens from_json(const json::Reader& r);
};

struct Claims {
    std::vector<std::map<std::string, std::string>> xui;
    static Claims from_json(const json::Reader& r);
};

// The answer of Xbox Live user authentication and of XSTS.
struct XblResp {
    std::string Token;
    Claims DisplayClaims;
    static XblResp from_json(const json::Reader& r);
};

// The Minecraft services login answer.
struct Mc {
    std::string access_token;
    std::uint64_t expires_in = 0;  // seconds
    static Mc from_json(const json::Reader& r);
};

struct Profile {
    std::string id;    // the account uuid as the service writes it
    std::string name;  // the player name
    static Profile from_json(const json::Reader& r);
};

struct LoginResult {
    LoginSession session;
    std::string uuid;
    std::string name;
    std::string refresh_token;  // to be saved, sealed
    std::chrono::seconds expires_in{0};
};

// The code grant of a sign-in. `client_id` goes out as given, also when empty.
LoginResult login_with_code(const net::HttpClient& http, const net::Endpoints& endpoints,
                            std::string_view client_id, std::string_view code, StopSignal* stop = nullptr);

// Receives a new refresh token that must not be lost (see below).
using RotatedToken = std::function<void(const std::string& refresh_token)>;

// The refresh grant with a saved refresh token; an answer without a new
// refresh token keeps the saved one. The token endpoint may spend the saved
// token when it answers with a new one: when a later step then fails or is
// stopped, `rotated` receives the new token before the error goes on (its
// own failure is logged, never in the clear, and the chain's error stands).
// A saved token the endpoint refuses (400 with the OAuth error
// "invalid_grant") fails with a text that holds "login required", as a
// missing account does, so the user is asked to sign in again; every other
// refusal or fault keeps its own error.
LoginResult login_with_refresh_token(const net::HttpClient& http, const net::Endpoints& endpoints,
                                     std::string_view client_id, std::string_view refresh_token,
                                     StopSignal* stop = nullptr, const RotatedToken& rotated = {});

// The last step: the token endpoint's refresh token, else the fallback, else
// the error "no refresh token".
LoginResult finish_login(std::optional<std::string> fallback_refresh_token, Tokens tokens,
                         std::string minecraft_access_token, Profile profile, std::chrono::seconds lifetime);

// When a session made at `now` with that lifetime counts as expired: the
// lifetime capped at one day, less ten minutes, never below zero.
std::chrono::steady_clock::time_point login_expiry(std::chrono::steady_clock::time_point now,
                                                   std::chrono::seconds lifetime);

// The message of an XSTS refusal (status 401) for its body.
std::string xsts_error_message(std::string_view body);

}  // namespace qm::account
