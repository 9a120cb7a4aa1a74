// The download list on a real first install of a modern version, served by a
// local nginx: a client jar, 44 libraries and 3,400 asset objects fetched at
// parallelism 16 with size and SHA-1 checked while streaming, against
// `curl --parallel --parallel-max 16` fetching the same URLs in the same run.
//
//   bench_download generate DIR
//       writes the scenario's files below DIR/www and their list to DIR/files.tsv
//   bench_download run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]
//       BASE_URL serves DIR/www; ACCESS_LOG lines are "$connection $http_user_agent"

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "bench/bench_util.hpp"
#include "core/crypto.hpp"
#include "core/net/download_list.hpp"

namespace qm::bench {
namespace {

constexpr unsigned parallelism = 16;

// `count` sizes spread log-uniformly over [lo, hi], scaled to sum to `total`
// when a total is given.
std::vector<std::uint64_t> sizes(std::mt19937_64& rng, int count, double lo, double hi, double total = 0) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    std::vector<double> raw(count);
    double sum = 0;
    for (auto& s : raw) sum += s = std::exp(u(rng));
    double scale = total > 0 ? total / sum : 1.0;
    std::vector<std::uint64_t> out;
    for (double s : raw) out.push_back(static_cast<std::uint64_t>(std::clamp(s * scale, lo, hi)));
    return out;
}

int generate(const fs::path& dir) {
    std::mt19937_64 rng(20261214);
    Bytes bytes{42};
    std::vector<char> buf;
    std::ofstream list(dir / "files.tsv");
    std::uint64_t total = 0;
    auto add = [&](std::string rel, std::uint64_t size, bool named_by_hash) {
        buf.resize(size);
        bytes.fill(buf.data(), size);
        std::string sha1 = crypto::hex_digest(crypto::Algo::sha1, std::string_view(buf.data(), size));
        if (named_by_hash) rel += sha1.substr(0, 2) + "/" + sha1;
        fs::path path = dir / "www" / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
        list << rel << '\t' << size << '\t' << sha1 << '\n';
        total += size;
    };
    add("versions/1.21.4/1.21.4.jar", 19'500'000, false);
    auto libs = sizes(rng, 44, 20e3, 8e6, 50e6);
    for (std::size_t i = 0; i < libs.size(); ++i) {
        std::string n = std::to_string(i);
        add("libraries/org/example/lib" + n + "/1." + n + "/lib" + n + "-1." + n + ".jar", libs[i], false);
    }
    auto small = sizes(rng, 2900, 1e3, 40e3);
    double small_sum = 0;
    for (auto s : small) small_sum += static_cast<double>(s);
    auto large = sizes(rng, 500, 100e3, 2e6, 346e6 - small_sum);
    std::vector<std::uint64_t> assets = small;
    assets.insert(assets.end(), large.begin(), large.end());
    std::shuffle(assets.begin(), assets.end(), rng);
    for (auto s : assets) add("objects/", s, true);
    std::printf("generated %zu files, %.1f MB\n", 1 + libs.size() + assets.size(), static_cast<double>(total) / 1e6);
    return 0;
}

// Distinct connections of requests whose user agent begins with `agent`,
// in the access log after `offset`.
std::size_t connections_since(const fs::path& log, std::uintmax_t offset, std::string_view agent) {
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(offset));
    std::set<std::string> ids;
    std::string line;
    while (std::getline(in, line)) {
        auto sp = line.find(' ');
        if (sp != std::string::npos && line.compare(sp + 1, agent.size(), agent) == 0) ids.insert(line.substr(0, sp));
    }
    return ids.size();
}

int run(const fs::path& dir, const std::string& base, const fs::path& ca, const fs::path& log, int rounds) {
    auto files = read_scenario(dir / "files.tsv");
    std::uint64_t bytes = 0;
    for (const auto& f : files) bytes += f.size;
    fs::path ours_dir = dir / "out-qm", curl_dir = dir / "out-curl";

    std::ofstream cfg(dir / "curl.cfg");
    for (const auto& f : files)
        cfg << "url = \"" << base << '/' << f.rel << "\"\noutput = \"" << (curl_dir / f.rel).string() << "\"\n";
    cfg.close();
    std::string curl_cmd = "curl --silent --no-progress-meter --show-error --fail --parallel --parallel-max " +
                           std::to_string(parallelism) + " --create-dirs --cacert '" + ca.string() + "' --config '" +
                           (dir / "curl.cfg").string() + "'";

    std::vector<double> ours_t, curl_t;
    std::size_t ours_conns = 0, curl_conns = 0;
    long peak_kib = 0;
    for (int r = 0; r < rounds; ++r) {
        // Ours: a fresh client (no warm connections), an empty folder.
        fs::remove_all(ours_dir);
        std::vector<net::DownloadJob> jobs;
        for (const auto& f : files) jobs.push_back({base + "/" + f.rel, ours_dir / f.rel, f.size, f.sha1});
        net::ClientOptions options;
        options.extra_ca_file = ca;
        options.no_proxy = "127.0.0.1";
        auto offset = fs::file_size(log);
        reset_peak_rss();
        {
            auto client = net::build_http_client(options);
            NullSink sink;
            ours_t.push_back(seconds([&] { net::download_list(sink, *client, "assets", std::move(jobs), parallelism); }));
        }
        peak_kib = std::max(peak_kib, peak_rss_kib());
        ours_conns = std::max(ours_conns, connections_since(log, offset, "holmvex/quillmarsh/"));

        fs::remove_all(curl_dir);
        offset = fs::file_size(log);
        curl_t.push_back(seconds([&] { run_or_die(curl_cmd); }));
        curl_conns = std::max(curl_conns, connections_since(log, offset, "curl/"));
    }
    fs::remove_all(ours_dir);
    fs::remove_all(curl_dir);

    double ours = median(ours_t), ref = median(curl_t);
    std::printf("download_list: %zu files, %.1f MB, parallelism %u, %d rounds (medians)\n", files.size(),
                static_cast<double>(bytes) / 1e6, parallelism, rounds);
    std::printf("  ours:  %.3f s  %.0f files/s  %.0f MB/s  connections %zu  peak RSS %.1f MB\n", ours,
                static_cast<double>(files.size()) / ours, static_cast<double>(bytes) / 1e6 / ours, ours_conns,
                static_cast<double>(peak_kib) / 1024);
    std::printf("  curl:  %.3f s  %.0f files/s  %.0f MB/s  connections %zu\n", ref,
                static_cast<double>(files.size()) / ref, static_cast<double>(bytes) / 1e6 / ref, curl_conns);
    std::printf("  ratio ours/curl: %.2f (target <= 1.2); connections %zu (target <= %u + a few); peak RSS %s 64 MB\n",
                ours / ref, ours_conns, parallelism, peak_kib < 64 * 1024 ? "<" : ">=");
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    return qm::bench::scenario_main("bench_download", argc, argv, qm::bench::generate, qm::bench::run);
}
