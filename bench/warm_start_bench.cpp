// A launch of an installed version in a fresh launcher process: the real
// 1.17.1 version file (44 library jars and the client jar at their real sizes,
// natives jars that really unpack) and a 3,400-object asset index, installed
// once from a local nginx; then, round by round, a new process runs
// install_version_files over the installed version, Java search with the
// machine's own JDK included, and right before it a bare stat loop over the
// same 3,447 files. The last line is "ratio <ours/stat>": the median of the
// rounds' ratios, each round's two figures taken in one process moments apart,
// so that a machine whose load changes from round to round still compares like
// with like. The machine's load average is shown beside the figures.
//
//   warm_start_bench generate DIR
//       writes the version's jars and asset index below DIR/www/warm (the
//       objects are those of `bench_download generate`, listed in DIR/files.tsv)
//   warm_start_bench run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]
//       BASE_URL serves DIR/www; ACCESS_LOG lines are "$connection $http_user_agent".
//       With QM_BENCH_KEEP set the installed data folder DIR/out-warm stays, and
//       `warm_start_bench child DIR BASE_URL CA_FILE` runs one more round by hand.

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include <zip.h>

#include "bench/bench_util.hpp"
#include "core/crypto.hpp"
#include "core/game/install.hpp"
#include "core/game/versions.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "support/loopback_endpoints.hpp"

namespace qm::bench {
namespace {

const std::string version_id = "1.17.1";
const std::string instance_id = "warm";

fs::path version_fixture() { return fs::path(QM_FIXTURES_DIR) / "versions" / (version_id + ".json"); }
fs::path generated_list(const fs::path& dir) { return dir / "warm.tsv"; }
fs::path installed_list(const fs::path& dir) { return dir / "warm-files.txt"; }
fs::path data_folder(const fs::path& dir) { return dir / "out-warm"; }

std::string sha1(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

// Incompressible bytes of a given length.
std::string random_text(std::mt19937_64& rng, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
}

// A natives jar of about `size` bytes laid out as the real ones: a manifest,
// the library (compressing to about 40 %, as machine code does) and its
// checksum file.
std::string natives_jar(std::mt19937_64& rng, const fs::path& at, const std::string& artifact, std::size_t size) {
    std::string library;
    while (library.size() < size * 5 / 2) library += random_text(rng, 64) + std::string(96, '\0');
    const std::string so = "lib" + artifact + ".so";
    const std::vector<std::pair<std::string, std::string>> members = {
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
        {"linux/x64/org/lwjgl/" + so, library},
        {"linux/x64/org/lwjgl/" + so + ".sha1", sha1(library)}};
    int code = 0;
    zip_t* archive = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw Error("cannot create " + at.string());
    for (const auto& [name, bytes] : members) {
        zip_source_t* src = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!src || zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(archive);
            throw Error("cannot add " + name + " to " + at.string());
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw Error("cannot write " + at.string());
    }
    return store::read_file(at);
}

// Names shaped like a real index's, about as long.
std::string asset_name(std::size_t i) {
    static const char* const folders[] = {"minecraft/sounds/ambient/cave/", "minecraft/sounds/block/stone/",
                                          "minecraft/sounds/mob/zombie/",   "minecraft/sounds/music/game/",
                                          "minecraft/lang/",                "minecraft/textures/entity/"};
    const char* ext = i % 6 == 4 ? ".json" : i % 6 == 5 ? ".png" : ".ogg";
    return std::string(folders[i % 6]) + "asset" + std::to_string(i) + ext;
}

int generate(const fs::path& dir) {
    const std::vector<ScenarioFile> scenario = read_scenario(dir / "files.tsv");
    const game::VersionJson version = game::parse_version_file(store::read_file(version_fixture()));
    const fs::path www = dir / "www", fake_data = "/data";
    std::mt19937_64 rng(1171);
    std::ofstream list(generated_list(dir));
    auto add = [&](const std::string& rel, const std::string& bytes) {
        store::write_file_atomic(www / rel, bytes, {.create_parent = true});
        list << rel << '\t' << bytes.size() << '\t' << sha1(bytes) << '\n';
    };

    // The jars a Linux installation fetches, at the sizes the real file names.
    for (const auto& file : game::collect_library_jobs(fake_data, version.libraries, false, net::Endpoints{})) {
        const std::string rel = "warm/libraries/" + file.path.lexically_relative(fake_data / "libraries").string();
        const std::size_t size = file.size.value_or(100'000);
        if (file.extract) {
            fs::create_directories((www / rel).parent_path());
            const std::string artifact = file.path.parent_path().parent_path().filename().string();
            list << rel << '\t' << natives_jar(rng, www / rel, artifact, size).size() << '\t'
                 << sha1(store::read_file(www / rel)) << '\n';
        } else {
            add(rel, random_text(rng, size));
        }
    }
    add("warm/client.jar", random_text(rng, version.downloads->client->size.value_or(0)));

    // The asset index over the scenario's objects, written as Mojang writes
    // it: names in order, ", " and ": " between the parts.
    std::map<std::string, const ScenarioFile*> named;
    for (const auto& f : scenario)
        if (f.rel.starts_with("objects/")) named.emplace(asset_name(named.size()), &f);
    std::string index = "{\"objects\": {";
    for (const auto& [name, f] : named) {
        if (index.back() != '{') index += ", ";
        index += "\"" + name + "\": {\"hash\": \"" + f->sha1 + "\", \"size\": " + std::to_string(f->size) + "}";
    }
    index += "}}";
    add("warm/indexes/1.17.json", index);
    std::printf("generated the %s mirror: %zu asset objects\n", version_id.c_str(), named.size());
    return 0;
}

// The scenario's endpoints: the mirror's manifest, libraries and objects;
// every other service on a closed loopback port.
net::Endpoints endpoints_of(const std::string& base) {
    net::Endpoints e = test::offline_endpoints();
    e.version_manifest = base + "/warm/version_manifest_v2.json";
    e.libraries = base + "/warm/libraries";
    e.resources = base + "/objects";
    return e;
}

net::HttpClientHandle client_of(const fs::path& ca) {
    net::ClientOptions options;
    options.extra_ca_file = ca;
    options.no_proxy = "127.0.0.1";
    return net::build_http_client(options);
}

store::Instance instance() {
    store::Instance i;
    i.id = instance_id;
    i.name = "Warm start";
    i.mc_version = version_id;
    return i;
}

game::PreparedVersion install(const fs::path& dir, const std::string& base, const net::HttpClient& client) {
    NullSink sink;
    const net::Endpoints endpoints = endpoints_of(base);
    return game::install_version_files({client, endpoints, sink, data_folder(dir)}, instance(), store::Settings{});
}

// Points the real version file at the mirror: every download entry gets the
// mirror's URL, and the generated files their own size and SHA-1.
void write_mirror_metadata(const fs::path& dir, const std::string& base) {
    std::map<std::string, std::pair<std::uint64_t, std::string>> generated;
    {
        std::ifstream in(generated_list(dir));
        if (!in) throw Error("no " + generated_list(dir).string() + " (run generate first)");
        for (std::string rel, size, hash; std::getline(in, rel, '\t') && std::getline(in, size, '\t') &&
                                          std::getline(in, hash);)
            generated[rel] = {std::stoull(size), hash};
    }
    auto point = [&](json::Value& download, const std::string& rel) {
        download["url"] = base + "/" + rel;
        if (auto found = generated.find(rel); found != generated.end()) {
            download["size"] = found->second.first;
            download["sha1"] = found->second.second;
        }
    };
    json::Value v = json::Value::parse(store::read_file(version_fixture()));
    for (auto& library : v["libraries"]) {
        auto& downloads = library["downloads"];
        if (downloads.contains("artifact"))
            point(downloads["artifact"], "warm/libraries/" + downloads["artifact"]["path"].get<std::string>());
        if (downloads.contains("classifiers"))
            for (auto& [name, artifact] : downloads["classifiers"].items())
                point(artifact, "warm/libraries/" + artifact["path"].get<std::string>());
    }
    for (auto& [name, download] : v["downloads"].items()) point(download, "warm/" + name + ".jar");
    point(v["assetIndex"], "warm/indexes/1.17.json");
    point(v["logging"]["client"]["file"], "warm/client-1.12.xml");

    const std::string text = json::dump_pretty(v);
    store::write_file_atomic(dir / "www/warm/versions" / (version_id + ".json"), text, {.create_parent = true});
    json::Value entry{{"id", version_id},       {"type", v["type"]},
                      {"url", base + "/warm/versions/" + version_id + ".json"},
                      {"time", v["time"]},      {"releaseTime", v["releaseTime"]},
                      {"sha1", sha1(text)},     {"complianceLevel", 1}};
    json::Value manifest{{"latest", {{"release", version_id}, {"snapshot", version_id}}},
                         {"versions", json::Value::array({entry})}};
    store::write_file_atomic(dir / "www/warm/version_manifest_v2.json", json::dump_compact(manifest));
}

// Every file a rerun checks, once: the version file, the client jar, the
// library jars, the asset index and the objects.
std::vector<std::string> installed_files(const fs::path& dir, const game::PreparedVersion& prepared) {
    const fs::path data = data_folder(dir);
    std::set<std::string> files = {game::version_json_path(data, version_id).string(),
                                   game::client_jar_path(data, prepared.version).string()};
    for (const auto& library : prepared.libraries) files.insert(library.path.string());
    const fs::path assets = store::assets_dir(data);
    const fs::path index_path = assets / "indexes" / (prepared.version.assetIndex->id + ".json");
    files.insert(index_path.string());
    const game::AssetIndex index = game::parse_asset_index(store::read_file(index_path));
    for (const auto& [name, object] : index.objects)
        files.insert((assets / "objects" / object.hash.substr(0, 2) / object.hash).string());
    return {files.begin(), files.end()};
}

// One round, in a process of its own: prints "<ours> <stat loop>" in seconds.
int child(const fs::path& dir, const std::string& base, const fs::path& ca) {
    std::vector<std::string> paths;
    {
        std::ifstream in(installed_list(dir));
        for (std::string line; std::getline(in, line);) paths.push_back(line);
    }
    auto client = client_of(ca);
    std::size_t present = 0;
    const double stat_loop = seconds([&] {
        struct stat st {};
        for (const auto& p : paths) present += ::stat(p.c_str(), &st) == 0;
    });
    if (present != paths.size()) throw Error("only " + std::to_string(present) + " files installed");
    const double ours = seconds([&] { install(dir, base, *client); });
    std::printf("%.9f %.9f\n", ours, stat_loop);
    return 0;
}

// The machine's load averages over 1, 5 and 15 minutes.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::size_t requests_since(const fs::path& log, std::uintmax_t offset) {
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(offset));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(" holmvex/quillmarsh/") != std::string::npos;
    return count;
}

int run(const fs::path& dir, const std::string& base, const fs::path& ca, const fs::path& log, int rounds) {
    write_mirror_metadata(dir, base);
    fs::remove_all(data_folder(dir));
    game::PreparedVersion prepared;
    const double first = seconds([&] { prepared = install(dir, base, *client_of(ca)); });
    const std::vector<std::string> files = installed_files(dir, prepared);
    {
        std::ofstream out(installed_list(dir));
        for (const auto& f : files) out << f << '\n';
    }

    platform::SpawnOptions options;
    options.program = fs::read_symlink("/proc/self/exe");
    options.args = {"child", dir.string(), base, ca.string()};
    options.err = platform::Output::Inherit;
    const auto offset = fs::file_size(log);
    std::vector<double> ours_t, stat_t;
    for (int r = 0; r < rounds; ++r) {
        platform::RunResult result = platform::run(options);
        double ours = 0, stat_loop = 0;
        if (result.outcome.end != platform::End::Exited || result.outcome.status != 0 ||
            std::sscanf(result.out.c_str(), "%lf %lf", &ours, &stat_loop) != 2)
            throw Error("round " + std::to_string(r + 1) + " failed");
        ours_t.push_back(ours);
        stat_t.push_back(stat_loop);
    }
    const std::size_t requests = requests_since(log, offset);
    if (!std::getenv("QM_BENCH_KEEP")) fs::remove_all(data_folder(dir));

    std::vector<double> ratios;
    for (std::size_t r = 0; r < ours_t.size(); ++r) ratios.push_back(ours_t[r] / stat_t[r]);
    std::printf("warm start: %s, %zu files installed (first install %.2f s), Java %s; %d fresh processes "
                "(medians), load average %s\n",
                version_id.c_str(), files.size(), first, prepared.java.c_str(), rounds, load_average().c_str());
    std::printf("  install_version_files %.1f ms (%.1f to %.1f)   stat loop %.1f ms   requests in reruns %zu "
                "(target 0)\n",
                median(ours_t) * 1e3, *std::min_element(ours_t.begin(), ours_t.end()) * 1e3,
                *std::max_element(ours_t.begin(), ours_t.end()) * 1e3, median(stat_t) * 1e3, requests);
    std::printf("  target: at most 3 on 8 cores, at most 4 on two\n");
    std::printf("ratio %.2f\n", median(ratios));
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "child") {
        try {
            return qm::bench::child(argv[2], argv[3], argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "warm_start_bench child: %s\n", e.what());
            return 1;
        }
    }
    return qm::bench::scenario_main("warm_start_bench", argc, argv, qm::bench::generate, qm::bench::run);
}
