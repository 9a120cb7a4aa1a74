#pragma once
// Endpoint records that never leave this machine, for tests and benchmarks:
// every address moves below one loopback base (its host and path kept as the
// path) and every host list becomes 127.0.0.1. On the closed port of
// offline_endpoints(), an address a test does not set fails at once.

#include <string>
#include <string_view>

#include "core/net/endpoints.hpp"

namespace qm::test {

inline net::Endpoints endpoints_at(const std::string& base) {
    net::Endpoints e;
    e.for_each_url([&](std::string& url) {
        std::string_view rest(url);
        if (rest.starts_with("https://")) rest.remove_prefix(8);
        url = base + "/" + std::string(rest);
    });
    e.for_each_host_list([](std::vector<std::string>& hosts) { hosts = {"127.0.0.1"}; });
    return e;
}

// Nothing listens on the discard port.
inline net::Endpoints offline_endpoints() {
    return endpoints_at("https://127.0.0.1:9");
}

}  // namespace qm::test
