#pragma once
// The sign-in services on the fixture server: each step of the token chain
// answers a good reply by default, and every secret is long and distinct so
// a test can check that none of them leaks into an error text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account/token_chain.hpp"
#include "support/error_text.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

// The fixture server's path of each service (endpoints() maps https://host/path to /host/path).
inline constexpr std::string_view token_path = "/login.live.com/oauth20_token.srf";
inline constexpr std::string_view xbl_path = "/user.auth.xboxlive.com/user/authenticate";
inline constexpr std::string_view xsts_path = "/xsts.auth.xboxlive.com/xsts/authorize";
inline constexpr std::string_view mc_login_path = "/api.minecraftservices.com/authentication/login_with_xbox";
inline constexpr std::string_view profile_path = "/api.minecraftservices.com/minecraft/profile";

inline std::string secret(std::string_view kind) { return std::string(kind) + "-" + std::string(48, 'q') + "-end"; }

inline const std::string auth_code = secret("code");
inline const std::string ms_access = secret("ms-access");
inline const std::string new_refresh = secret("new-refresh");
inline const std::string saved_refresh = secret("saved-refresh");
inline const std::string xbl_token = secret("xbl");
inline const std::string xsts_token = secret("xsts");
inline const std::string mc_access = secret("mc-access");
inline const std::string player_uuid = "0a1b2c3d4e5f40718293a4b5c6d7e8f9";

inline void expect_no_secret(const std::string& text) {
    for (const auto& s : {auth_code, ms_access, new_refresh, saved_refresh, xbl_token, xsts_token, mc_access})
        EXPECT_EQ(text.find(s), std::string::npos) << text;
}

inline std::string tokens_json(const std::string& refresh_part) {
    return R"({"token_type":"bearer","access_token":")" + ms_access + "\"" + refresh_part + "}";
}

// The player profile answering with `name`.
inline void route_profile(HttpsServer& srv, const std::string& name) {
    srv.route(std::string(profile_path),
              Reply::json(R"({"id":")" + player_uuid + R"(","name":")" + name + R"(","skins":[],"capes":[]})"));
}

// The five services answering well.
inline void route_good_chain(HttpsServer& srv) {
    srv.route(std::string(token_path), Reply::json(tokens_json(R"(,"refresh_token":")" + new_refresh + "\"")));
    srv.route(std::string(xbl_path),
              Reply::json(R"({"Token":")" + xbl_token + R"(","DisplayClaims":{"xui":[{"uhs":"4411"}]}})"));
    srv.route(std::string(xsts_path),
              Reply::json(R"({"Token":")" + xsts_token + R"(","DisplayClaims":{"xui":[{"uhs":"4411"}]}})"));
    srv.route(std::string(mc_login_path),
              Reply::json(R"({"username":"x","access_token":")" + mc_access + R"(","expires_in":86400})"));
    route_profile(srv, "Steve");
}

// A data folder in a temporary home and the five services answering well.
class ChainTest : public DataDirTest {
protected:
    ChainTest() {
        std::filesystem::create_directories(root());
        route_good_chain(srv);
    }

    void route_profile(const std::string& name) { test::route_profile(srv, name); }

    std::size_t chain_runs() const { return srv.count(token_path); }

    HttpsServer srv;
    net::HttpClientHandle http = srv.client();
    net::Endpoints ep = srv.endpoints();
};

}  // namespace qm::test
