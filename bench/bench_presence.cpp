// The presence check of an installed version: download_list over the
// scenario's 3,445 files, all present with their sizes (no request goes out),
// against a bare stat loop over the same paths.
//
//   bench_presence DIR [ROUNDS]     (DIR as made by `bench_download generate`)

#include <sys/stat.h>

#include "bench/bench_util.hpp"
#include "core/net/download_list.hpp"

namespace qm::bench {
namespace {

int run(const fs::path& dir, int rounds) {
    auto files = read_scenario(dir / "files.tsv");
    std::vector<net::DownloadJob> jobs;
    std::vector<std::string> paths;
    for (const auto& f : files) {
        // The URL is never fetched: every file is present.
        jobs.push_back({"https://127.0.0.1:9/" + f.rel, dir / "www" / f.rel, f.size, f.sha1});
        paths.push_back((dir / "www" / f.rel).string());
    }
    auto client = net::build_http_client();
    NullSink sink;

    std::vector<double> ours_t, stat_t;
    std::size_t present = 0;
    for (int r = 0; r < rounds; ++r) {
        auto copy = jobs;
        ours_t.push_back(seconds([&] { net::download_list(sink, *client, "assets", std::move(copy), 16); }));
        stat_t.push_back(seconds([&] {
            present = 0;
            struct stat st {};
            for (const auto& p : paths) present += ::stat(p.c_str(), &st) == 0;
        }));
    }
    if (present != files.size()) {
        std::fprintf(stderr, "bench_presence: only %zu of %zu files present\n", present, files.size());
        return 1;
    }
    double ours = median(ours_t), ref = median(stat_t);
    std::printf("presence check: %zu files, %d rounds (medians)\n", files.size(), rounds);
    std::printf("  ours: %.3f ms   stat loop: %.3f ms   ratio %.2f (target <= 1.5)\n", ours * 1e3, ref * 1e3,
                ours / ref);
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_presence DIR [ROUNDS]\n");
        return 2;
    }
    try {
        return qm::bench::run(argv[1], argc == 3 ? std::atoi(argv[2]) : 31);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_presence: %s\n", e.what());
        return 1;
    }
}
