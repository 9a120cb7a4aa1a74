// sha1_file over a 1 GiB file against `sha1sum` on the same file, both with
// the file in the page cache.
//
//   bench_sha1 DIR [ROUNDS]     (the file is made in DIR when missing)

#include <memory>

#include "bench/bench_util.hpp"
#include "core/net/download.hpp"

namespace qm::bench {
namespace {

constexpr std::uint64_t file_size = 1ULL << 30;

std::string command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
}

int run(const fs::path& dir, int rounds) {
    fs::path file = dir / "sha1-1gib.bin";
    if (!fs::exists(file) || fs::file_size(file) != file_size)
        run_or_die("head -c " + std::to_string(file_size) + " /dev/urandom > '" + file.string() + "'");
    std::string reference_cmd = "sha1sum '" + file.string() + "'";

    std::string ours_digest, ref_digest;
    command_output(reference_cmd);  // bring the file into the page cache
    std::vector<double> ours_t, ref_t;
    for (int r = 0; r < rounds; ++r) {
        ours_t.push_back(seconds([&] { ours_digest = net::sha1_file(file); }));
        ref_t.push_back(seconds([&] { ref_digest = command_output(reference_cmd).substr(0, 40); }));
    }
    if (ours_digest != ref_digest) {
        std::fprintf(stderr, "bench_sha1: digests differ: %s vs %s\n", ours_digest.c_str(), ref_digest.c_str());
        return 1;
    }
    double ours = median(ours_t), ref = median(ref_t);
    std::printf("sha1_file over 1 GiB, %d rounds (medians)\n", rounds);
    std::printf("  ours: %.3f s (%.0f MB/s)   sha1sum: %.3f s (%.0f MB/s)   ratio %.2f (target <= 1.0)\n", ours,
                file_size / 1e6 / ours, ref, file_size / 1e6 / ref, ours / ref);
    return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_sha1 DIR [ROUNDS]\n");
        return 2;
    }
    try {
        return qm::bench::run(argv[1], argc == 3 ? std::atoi(argv[2]) : 3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sha1: %s\n", e.what());
        return 1;
    }
}
