// Mod identification over 500 generated jars (about 1 GB) against a server
// that answers at once, compared with `sha1sum` over the same files in 8
// processes. Both run with the files in the page cache.
//
//   bench_identify generate DIR
//   bench_identify run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]
//
// BASE_URL must answer POST /identify-bench/v2/version_files with "{}".

#include <cinttypes>
#include <fstream>
#include <random>

#include "bench/bench_util.hpp"
#include "core/content/identify.hpp"
#include "core/content/mods.hpp"
#include "core/net/http_client.hpp"
#include "support/loopback_endpoints.hpp"

namespace qm::bench {
namespace {

constexpr int jar_count = 500;
constexpr std::string_view instance_id = "bench";

fs::path data_root(const fs::path& dir) { return dir / "identify-data"; }
fs::path mods_folder(const fs::path& dir) { return content::mods_dir(data_root(dir), instance_id); }

int generate(const fs::path& dir) {
    const fs::path mods = mods_folder(dir);
    fs::create_directories(mods);
    std::mt19937_64 rng(13);
    // 1 to 3 MiB each, about 1 GB in all.
    std::uniform_int_distribution<std::uint64_t> size_of(1ULL << 20, 3ULL << 20);
    std::uint64_t total = 0;
    std::vector<std::uint64_t> block(1 << 16);
    for (int i = 0; i < jar_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mod-%03d.jar", i);
        std::ofstream out(mods / name, std::ios::binary | std::ios::trunc);
        std::uint64_t size = size_of(rng);
        for (std::uint64_t written = 0; written < size;) {
            for (auto& word : block) word = rng();
            auto n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
        total += size;
    }
    std::printf("bench_identify: %d jars, %.0f MB in %s\n", jar_count, total / 1e6, mods.c_str());
    return 0;
}

int run(const fs::path& dir, const std::string& base, const fs::path& ca, const fs::path&, int rounds) {
    const fs::path mods = mods_folder(dir);
    const fs::path list = dir / "identify-files.txt";
    {
        std::ofstream out(list);
        for (const auto& e : fs::directory_iterator(mods))
            if (content::is_mod_file_name(e.path().filename().string())) out << e.path().string() << '\n';
    }
    // 500 files in 8 processes of 63 files each.
    const std::string reference = "xargs -a '" + list.string() + "' -P 8 -n 63 sha1sum > /dev/null";
    run_or_die(reference);  // into the page cache

    net::ClientOptions options;
    options.extra_ca_file = ca;
    auto http = net::build_http_client(options);
    net::Endpoints endpoints = test::offline_endpoints();
    endpoints.modrinth_api = base + "/identify-bench/v2";

    std::vector<double> ours_t, ref_t;
    std::uint64_t found = 0;
    for (int r = 0; r < rounds; ++r) {
        ours_t.push_back(
            seconds([&] { found = content::identify_mods_by_hash(data_root(dir), *http, endpoints, instance_id); }));
        ref_t.push_back(seconds([&] { run_or_die(reference); }));
    }
    double ours = median(ours_t), ref = median(ref_t);
    std::printf("identification of %d jars (%" PRIu64 " identified), %d rounds (medians)\n", jar_count, found, rounds);
    std::printf("  ours: %.3f s   sha1sum x8: %.3f s   ratio %.2f (target <= 1.1)\n", ours, ref, ours / ref);
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    return qm::bench::scenario_main("bench_identify", argc, argv, qm::bench::generate, qm::bench::run);
}
