#pragma once
// Shared bits of the catalogue tests: fixture files and the server paths of
// the catalogue bases.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/catalog/search.hpp"
#include "core/error.hpp"
#include "core/store/files.hpp"
#include "support/https_server.hpp"

namespace qm::test {

inline std::string catalog_fixture(std::string_view name) {
    return store::read_file(std::string(QM_FIXTURES_DIR) + "/catalog/" + std::string(name));
}

// The fixture server's path of each base (endpoints() maps https://host/path to /host/path).
inline constexpr std::string_view modrinth_path = "/api.modrinth.com/v2";
inline constexpr std::string_view curseforge_path = "/api.curseforge.com/v1";
inline constexpr std::string_view proxy_path = "/cf.holmvex.net/v1";

inline std::string p(std::string_view base, std::string_view rest) {
    return std::string(base) + std::string(rest);
}

// The error text of fn, or "" when it succeeds.
template <class F>
std::string error_of(F&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.chain();
    }
    return "";
}

// A test with the fixture server, a client that trusts it, every base URL
// pointed at it, and CurseForge through the proxy or switched off.
class CatalogServerTest : public ::testing::Test {
protected:
    HttpsServer srv;
    net::HttpClientHandle http = srv.client();
    net::Endpoints ep = srv.endpoints();
    catalog::CurseForgeAccess proxy = [this] { return catalog::curseforge_client("", ep); };
    catalog::CurseForgeAccess switched_off = []() -> catalog::CurseForgeClient {
        throw Error("CurseForge is switched off (Options)");
    };
};

}  // namespace qm::test
