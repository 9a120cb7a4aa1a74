// The outside services of the real-window tests: the test HTTPS server on
// loopback with every outside address of the launcher pointed at it. It
// answers the version manifest from the fixtures and 404 to anything else.
//
//     qm_window_server <folder>
//
// writes <folder>/endpoints.json (for QUILLMARSH_ENDPOINTS), then prints one
// line {"base", "ca", "endpoints"} once it serves (the CA file is for
// QUILLMARSH_TEST_CA) and serves until its standard input closes. Every
// request goes to standard error as "GET /path -> status".

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/store/files.hpp"
#include "core/store/json.hpp"
#include "support/https_server.hpp"

namespace {

using qm::test::HttpsServer;
using qm::test::Received;
using qm::test::Reply;
namespace fs = std::filesystem;

Reply logged(const Received& r, Reply reply) {
    std::fprintf(stderr, "%s %s -> %d\n", r.method.c_str(), r.target.c_str(), reply.status);
    return reply;
}

int serve(const fs::path& folder) {
    HttpsServer server;
    const auto endpoints = server.endpoints();
    const std::string manifest =
        qm::store::read_file(fs::path(QM_FIXTURES_DIR) / "manifests" / "version_manifest_v2.json");
    server.route(endpoints.version_manifest.substr(server.base().size()),
                 [manifest](const Received& r) { return logged(r, Reply::json(manifest)); });
    server.fallback([](const Received& r) { return logged(r, Reply::status_only(404)); });

    const fs::path file = folder / "endpoints.json";
    qm::store::write_file_atomic(file, endpoints.to_json().dump(2));
    qm::json::Value ready = {
        {"base", server.base()}, {"ca", server.ca_file().string()}, {"endpoints", file.string()}};
    std::cout << ready.dump() << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm_window_server <folder>\n");
        return 2;
    }
    try {
        return serve(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm_window_server: %s\n", e.what());
        return 1;
    }
}
