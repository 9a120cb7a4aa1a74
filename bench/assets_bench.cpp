// The assets of a version from a local nginx mirror: an index of 4,000
// objects of 4 to 40 KB (and, as in real indexes, a few names sharing an
// object), installed with install_assets at parallelism 16. The first install
// is set against `curl --parallel --parallel-max 16` fetching the same URLs in
// the same run; the rerun, which must send no request, against a bare stat
// loop over the same paths.
//
//   assets_bench generate DIR
//       writes the index and objects below DIR/www/assets-bench
//   assets_bench run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]
//       BASE_URL serves DIR/www; ACCESS_LOG lines are "$connection $http_user_agent"

#include <sys/stat.h>

#include <cmath>
#include <random>
#include <set>

#include "bench/bench_util.hpp"
#include "core/crypto.hpp"
#include "core/game/assets.hpp"
#include "core/store/files.hpp"
#include "support/loopback_endpoints.hpp"

namespace qm::bench {
namespace {

constexpr unsigned parallelism = 16;
constexpr int objects = 4000;
constexpr int shared_names = 40;  // extra names of objects already listed
constexpr int rerun_rounds = 31;
const std::string index_id = "bench";

fs::path mirror(const fs::path& dir) { return dir / "www" / "assets-bench"; }
fs::path index_file(const fs::path& dir) { return mirror(dir) / "indexes" / (index_id + ".json"); }

std::string sha1(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

// Names shaped like a real index's: mostly sounds, some languages and textures.
std::string asset_name(int i) {
    static const char* const folders[] = {"minecraft/sounds/ambient/cave/", "minecraft/sounds/block/stone/",
                                          "minecraft/sounds/mob/zombie/",   "minecraft/sounds/music/game/",
                                          "minecraft/lang/",                "minecraft/textures/entity/"};
    const char* folder = folders[i % 6];
    const char* ext = i % 6 == 4 ? ".json" : i % 6 == 5 ? ".png" : ".ogg";
    return std::string(folder) + "asset" + std::to_string(i) + ext;
}

int generate(const fs::path& dir) {
    std::mt19937_64 rng(4000);
    std::uniform_real_distribution<double> log_size(std::log(4e3), std::log(40e3));
    json::Value listed = json::Value::object();
    std::uint64_t total = 0;
    for (int i = 0; i < objects; ++i) {
        std::string bytes = crypto::random_bytes(static_cast<std::size_t>(std::exp(log_size(rng))));
        std::string hash = sha1(bytes);
        fs::path object = mirror(dir) / "objects" / hash.substr(0, 2) / hash;
        fs::create_directories(object.parent_path());
        store::write_file_atomic(object, bytes);
        listed[asset_name(i)] = {{"hash", hash}, {"size", bytes.size()}};
        total += bytes.size();
    }
    for (int i = 0; i < shared_names; ++i) {
        json::Value object = listed[asset_name(i * 97)];
        listed["minecraft/sounds/shared/alias" + std::to_string(i) + ".ogg"] = std::move(object);
    }
    fs::create_directories(index_file(dir).parent_path());
    store::write_file_atomic(index_file(dir), json::dump_compact(json::Value{{"objects", std::move(listed)}}));
    std::printf("generated %d asset objects, %.1f MB\n", objects, static_cast<double>(total) / 1e6);
    return 0;
}

// Requests in the access log after `offset` whose user agent begins with `agent`.
std::size_t requests_since(const fs::path& log, std::uintmax_t offset, std::string_view agent) {
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(offset));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        auto space = line.find(' ');
        count += space != std::string::npos && std::string_view(line).substr(space + 1).starts_with(agent);
    }
    return count;
}

int run(const fs::path& dir, const std::string& base, const fs::path& ca, const fs::path& log, int rounds) {
    const std::string index_text = store::read_file(index_file(dir));
    const game::AssetIndex index = game::parse_asset_index(index_text);
    const std::string mirror_url = base + "/assets-bench";
    game::VersionJson version;
    version.assetIndex = game::AssetIndexRef{index_id, mirror_url + "/indexes/" + index_id + ".json",
                                             sha1(index_text), index_text.size()};
    net::Endpoints endpoints = test::offline_endpoints();
    endpoints.resources = mirror_url + "/objects";

    // The files one install reads or writes, each once: the index and the distinct objects.
    const fs::path data = dir / "out-assets", curl_dir = dir / "out-assets-curl";
    std::vector<std::string> rels = {"indexes/" + index_id + ".json"};
    std::set<std::string> hashes;
    std::uint64_t bytes = index_text.size();
    for (const auto& [name, object] : index.objects)
        if (hashes.insert(object.hash).second) {
            rels.push_back("objects/" + object.hash.substr(0, 2) + "/" + object.hash);
            bytes += object.size;
        }
    std::vector<std::string> installed;
    std::ofstream cfg(dir / "curl-assets.cfg");
    for (const auto& rel : rels) {
        installed.push_back((data / "assets" / rel).string());
        cfg << "url = \"" << mirror_url << '/' << rel << "\"\noutput = \"" << (curl_dir / rel).string() << "\"\n";
    }
    cfg.close();
    const std::string curl_cmd = "curl --silent --no-progress-meter --show-error --fail --parallel --parallel-max " +
                                 std::to_string(parallelism) + " --create-dirs --cacert '" + ca.string() +
                                 "' --config '" + (dir / "curl-assets.cfg").string() + "'";

    net::ClientOptions options;
    options.extra_ca_file = ca;
    options.no_proxy = "127.0.0.1";
    NullSink sink;
    auto install = [&](const net::HttpClient& client) {
        game::install_assets(game::AssetsInstall{client, endpoints, sink, data, data / "game", parallelism}, version);
    };

    std::vector<double> first_t, curl_t, rerun_t, stat_t;
    std::size_t first_requests = 0, rerun_requests = 0;
    for (int r = 0; r < rounds; ++r) {
        // A first install: an empty data folder and a fresh client (no warm connections).
        fs::remove_all(data);
        auto offset = fs::file_size(log);
        {
            auto client = net::build_http_client(options);
            first_t.push_back(seconds([&] { install(*client); }));
        }
        first_requests = std::max(first_requests, requests_since(log, offset, "holmvex/quillmarsh/"));

        fs::remove_all(curl_dir);
        curl_t.push_back(seconds([&] { run_or_die(curl_cmd); }));
    }

    // Reruns over the installed folder, each next to a bare stat loop.
    auto client = net::build_http_client(options);
    auto offset = fs::file_size(log);
    std::size_t present = 0;
    for (int r = 0; r < rerun_rounds; ++r) {
        rerun_t.push_back(seconds([&] { install(*client); }));
        stat_t.push_back(seconds([&] {
            present = 0;
            struct stat st {};
            for (const auto& p : installed) present += ::stat(p.c_str(), &st) == 0;
        }));
    }
    rerun_requests = requests_since(log, offset, "holmvex/quillmarsh/");
    fs::remove_all(data);
    fs::remove_all(curl_dir);
    if (present != installed.size()) {
        std::fprintf(stderr, "assets_bench: only %zu of %zu files installed\n", present, installed.size());
        return 1;
    }

    double first = median(first_t), ref = median(curl_t), rerun = median(rerun_t), stat_loop = median(stat_t);
    std::printf("assets: %zu objects (%zu names), %.1f MB, parallelism %u; first install %d rounds, rerun %d "
                "rounds (medians)\n",
                hashes.size(), index.objects.size(), static_cast<double>(bytes) / 1e6, parallelism, rounds,
                rerun_rounds);
    std::printf("  first install: ours %.3f s (%zu requests)   curl %.3f s (%zu requests)   ratio %.2f "
                "(target <= 1.5)\n",
                first, first_requests, ref, rels.size(), first / ref);
    std::printf("  rerun: ours %.3f ms (%zu requests in %d reruns, target 0)   stat loop %.3f ms   ratio %.2f "
                "(target <= 1.5)\n",
                rerun * 1e3, rerun_requests, rerun_rounds, stat_loop * 1e3, rerun / stat_loop);
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    return qm::bench::scenario_main("assets_bench", argc, argv, qm::bench::generate, qm::bench::run);
}
