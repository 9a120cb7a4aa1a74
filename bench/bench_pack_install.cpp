// A Modrinth pack import of 500 files (1 KiB to 8 MiB, log-uniform), served
// by a local nginx: index read, instance created, overrides unpacked, every
// file fetched at parallelism 16 with size and SHA-1 checked while streaming,
// against `curl --parallel --parallel-max 16` fetching the same URLs in the
// same run; with the peak resident memory of the install.
//
//   bench_pack_install generate DIR
//       writes the files below DIR/www/pack and their list to DIR/pack-files.tsv
//   bench_pack_install run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]

#include <cmath>
#include <random>

#include "bench/bench_util.hpp"
#include "core/crypto.hpp"
#include "core/modpack/install.hpp"
#include "core/store/paths.hpp"
#include "core/store/settings.hpp"
#include "core/zip.hpp"
#include "support/loopback_endpoints.hpp"

namespace qm::bench {
namespace {

constexpr unsigned parallelism = 16;
constexpr int file_count = 500;

int generate(const fs::path& dir) {
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> size_log(std::log(1024.0), std::log(8.0 * 1024 * 1024));
    Bytes bytes{7};
    std::ofstream list(dir / "pack-files.tsv");
    std::uint64_t total = 0;
    std::vector<char> buf;
    for (int i = 0; i < file_count; ++i) {
        auto size = static_cast<std::uint64_t>(std::exp(size_log(rng)));
        buf.resize(size);
        bytes.fill(buf.data(), size);
        std::string rel = "pack/mods/file" + std::to_string(i) + ".jar";
        fs::path path = dir / "www" / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
        list << rel << '\t' << size << '\t'
             << crypto::hex_digest(crypto::Algo::sha1, std::string_view(buf.data(), size)) << '\n';
        total += size;
    }
    std::printf("generated %d pack files, %.1f MB\n", file_count, static_cast<double>(total) / 1e6);
    return 0;
}

// The pack: its index names every file by its URL on `base`; a few overrides.
void write_pack(const fs::path& pack, const std::vector<ScenarioFile>& files, const std::string& base) {
    json::Value list = json::Value::array();
    for (const auto& f : files)
        list.push_back(json::Value{{"path", f.rel.substr(5)},  // without "pack/"
                                   {"hashes", {{"sha1", f.sha1}}},
                                   {"env", {{"client", "required"}, {"server", "required"}}},
                                   {"downloads", {base + "/" + f.rel}},
                                   {"fileSize", f.size}});
    json::Value index{{"formatVersion", 1}, {"game", "minecraft"},
                      {"versionId", "1"},   {"name", "Bench Pack"},
                      {"files", list},      {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}}};
    zip::Writer writer(pack);
    writer.add_bytes("modrinth.index.json", json::dump_pretty(index));
    for (int i = 0; i < 20; ++i)
        writer.add_bytes("overrides/config/mod" + std::to_string(i) + ".toml", std::string(2000, 'c'));
    writer.close();
}

int run(const fs::path& dir, const std::string& base, const fs::path& ca, const fs::path&, int rounds) {
    auto files = read_scenario(dir / "pack-files.tsv");
    std::uint64_t bytes = 0;
    for (const auto& f : files) bytes += f.size;
    const fs::path pack = dir / "bench.mrpack", data = dir / "pack-data", curl_dir = dir / "pack-curl";
    write_pack(pack, files, base);

    std::ofstream cfg(dir / "pack-curl.cfg");
    for (const auto& f : files)
        cfg << "url = \"" << base << '/' << f.rel << "\"\noutput = \"" << (curl_dir / f.rel).string() << "\"\n";
    cfg.close();
    const std::string curl_cmd = "curl --silent --no-progress-meter --show-error --fail --parallel --parallel-max " +
                                 std::to_string(parallelism) + " --create-dirs --cacert '" + ca.string() +
                                 "' --config '" + (dir / "pack-curl.cfg").string() + "'";

    // The pack's files come from the mirror, whose catalogue stand-in knows
    // none of them; every other service lies on a closed loopback port.
    net::Endpoints endpoints = test::offline_endpoints();
    endpoints.modrinth_api = base + "/identify-bench/v2";
    store::Settings settings = store::default_settings();
    settings.parallel_downloads = parallelism;

    std::vector<double> ours_t, curl_t;
    long peak_kib = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(data);
        net::ClientOptions options;
        options.extra_ca_file = ca;
        options.no_proxy = "127.0.0.1";
        reset_peak_rss();
        {
            auto client = net::build_http_client(options);
            NullSink sink;
            modpack::InstallSlot slot;
            modpack::PackEnv env{data, *client, endpoints, sink, [&] { return settings; }};
            ours_t.push_back(seconds([&] {
                modpack::run_pack_install(slot, env,
                                          [&](modpack::PackRun& run) { return modpack::import_pack_file(run, pack); });
            }));
        }
        peak_kib = std::max(peak_kib, peak_rss_kib());

        fs::remove_all(curl_dir);
        curl_t.push_back(seconds([&] { run_or_die(curl_cmd); }));
    }
    fs::remove_all(data);
    fs::remove_all(curl_dir);

    const double ours = median(ours_t), ref = median(curl_t);
    std::printf("pack install: %zu files, %.1f MB, parallelism %u, %d rounds (medians)\n", files.size(),
                static_cast<double>(bytes) / 1e6, parallelism, rounds);
    std::printf("  ours:  %.3f s  %.0f MB/s  peak RSS %.1f MB\n", ours, static_cast<double>(bytes) / 1e6 / ours,
                static_cast<double>(peak_kib) / 1024);
    std::printf("  curl:  %.3f s  %.0f MB/s\n", ref, static_cast<double>(bytes) / 1e6 / ref);
    std::printf("  ratio ours/curl: %.2f (target <= 1.3); peak RSS %s 100 MB\n", ours / ref,
                peak_kib < 100 * 1024 ? "<" : ">=");
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    return qm::bench::scenario_main("bench_pack_install", argc, argv, qm::bench::generate, qm::bench::run);
}
