// The backup export of an instance of 2,000 files (about 500 MB, mostly jars
// that are compressed already) against `zip -r -q` over the same folder with
// the same choices (jars, zips and images stored, the rest deflated at the
// default level), both with the files in the page cache.
//
//   bench_export DIR [ROUNDS]     (the instance is made in DIR when missing)

#include "bench/bench_util.hpp"
#include "core/modpack/export.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"

namespace qm::bench {
namespace {

constexpr int jar_files = 1700;
constexpr int config_files = 250;
constexpr int image_files = 50;

// Text that deflates well, as configuration files do.
std::string config_text(int n) {
    std::string out;
    for (int line = 0; out.size() < 4000u + static_cast<unsigned>(n % 7) * 2000u; ++line)
        out += "option_" + std::to_string(line) + " = " + std::to_string(line * n % 1000) + "  # setting\n";
    return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The data folder with the instance "bench"; made once.
fs::path prepare(const fs::path& dir) {
    const fs::path data = dir / "export-data";
    const fs::path done = data / "complete";
    if (fs::exists(done)) return data;
    fs::remove_all(data);
    std::printf("bench_export: generating the instance in %s\n", data.c_str());
    store::Instance inst = store::new_instance(data, "bench", "1.20.1", store::Loader::fabric, "0.15.0", std::nullopt);
    const fs::path game = store::instance_game_dir(data, inst.id);
    Bytes random{42};
    std::uint64_t total = 0;
    for (int i = 0; i < jar_files; ++i) {
        // 40 KiB to about 540 KiB, 290 KiB on average.
        std::string bytes(40 * 1024 + (i * 7919 % 500) * 1024, '\0');
        random.fill(bytes.data(), bytes.size());
        total += bytes.size();
        write_file(game / "mods" / ("mod-" + std::to_string(i) + ".jar"), bytes);
    }
    for (int i = 0; i < config_files; ++i) {
        std::string text = config_text(i);
        total += text.size();
        const fs::path group = game / "config" / ("group-" + std::to_string(i % 10));
        write_file(group / (std::to_string(i) + ".toml"), text);
    }
    for (int i = 0; i < image_files; ++i) {
        std::string bytes(200 * 1024, '\0');
        random.fill(bytes.data(), bytes.size());
        total += bytes.size();
        write_file(game / "screenshots" / ("shot-" + std::to_string(i) + ".png"), bytes);
    }
    write_file(done, "");
    std::printf("bench_export: %d files, %.0f MB\n", jar_files + config_files + image_files, total / 1e6);
    return data;
}

int run(const fs::path& dir, int rounds) {
    const fs::path data = prepare(fs::absolute(dir));
    const std::string id = "bench";
    const fs::path instance = store::instance_dir(data, id);
    const fs::path ours_file = fs::absolute(dir) / "export-ours.zip";
    const fs::path ref_file = fs::absolute(dir) / "export-zip.zip";
    // zip's own member names match ours: "instance.json" and "minecraft/...".
    const std::string reference = "cd '" + instance.string() + "' && rm -f '" + ref_file.string() +
                                  "' && zip -r -q -n .jar:.zip:.png:.jpg:.ogg:.mca:.webp '" + ref_file.string() +
                                  "' instance.json minecraft";

    auto ours_once = [&] { modpack::export_zip(data, id, ours_file); };
    auto ref_once = [&] { run_or_die(reference); };
    ours_once();  // both read the files once into the page cache
    ref_once();
    std::vector<double> ours_t, ref_t;
    for (int r = 0; r < rounds; ++r) {
        fs::remove(ours_file);
        ours_t.push_back(seconds(ours_once));
        ref_t.push_back(seconds(ref_once));
    }
    const double ours = median(ours_t), ref = median(ref_t);
    std::printf("backup export of 2,000 files, %d rounds (medians)\n", rounds);
    std::printf("  ours: %.3f s (%.1f MB)   zip -r -q: %.3f s (%.1f MB)   ratio %.2f (target <= 1.2)\n", ours,
                fs::file_size(ours_file) / 1e6, ref, fs::file_size(ref_file) / 1e6, ours / ref);
    fs::remove(ours_file);
    fs::remove(ref_file);
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_export DIR [ROUNDS]\n");
        return 2;
    }
    try {
        return qm::bench::run(argv[1], argc == 3 ? std::atoi(argv[2]) : 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        return 1;
    }
}
