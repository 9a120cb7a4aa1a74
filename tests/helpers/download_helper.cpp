// A second launcher process for tests: fetches one file with the launcher's
// own verified download and prints "ok" or the error.
//
//     qm_download_helper <CA file> <URL> <target> <size> <SHA-1>

#include <iostream>
#include <string>

#include "core/error.hpp"
#include "core/net/download.hpp"
#include "core/net/http_client.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: qm_download_helper CA-FILE URL TARGET SIZE SHA1\n";
        return 2;
    }
    qm::net::ClientOptions options;
    options.extra_ca_file = argv[1];
    options.no_proxy = "127.0.0.1,localhost";
    options.retry_wait = [](std::chrono::milliseconds) {};
    try {
        auto client = qm::net::build_http_client(options);
        qm::net::download_verified(*client, {argv[2], argv[3], std::stoull(argv[4]), std::string(argv[5])});
    } catch (const std::exception& e) {
        std::cout << qm::error_text(e) << std::endl;
        return 1;
    }
    std::cout << "ok" << std::endl;
    return 0;
}
