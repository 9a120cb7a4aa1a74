#pragma once
// Small helpers shared by the benchmark programs: timing, the scenario's job
// list, and running a reference command.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

#include "core/net/download_list.hpp"

namespace qm::bench {

namespace fs = std::filesystem;

// Progress events go nowhere in a benchmark.
class NullSink : public net::EventSink {
public:
    void emit(std::string_view, const json::Value&) override {}
};

// Fast deterministic bytes (splitmix64): the content only has to be incompressible.
struct Bytes {
    std::uint64_t state;
    void fill(char* out, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            std::memcpy(out + i, &z, std::min<std::size_t>(8, n - i));
        }
    }
};

// Wall seconds of one call.
inline double seconds(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One file of the scenario: its path below the mirror root, size and SHA-1.
struct ScenarioFile {
    std::string rel;
    std::uint64_t size = 0;
    std::string sha1;
};

// Reads "<rel>\t<size>\t<sha1>" lines written by `bench_download generate`.
inline std::vector<ScenarioFile> read_scenario(const fs::path& list) {
    std::ifstream in(list);
    if (!in) {
        std::fprintf(stderr, "bench: cannot read %s (run bench_download generate first)\n", list.c_str());
        std::exit(2);
    }
    std::vector<ScenarioFile> files;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ScenarioFile f;
        std::string size;
        std::getline(fields, f.rel, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, f.sha1, '\t');
        f.size = std::stoull(size);
        files.push_back(std::move(f));
    }
    return files;
}

// Runs a shell command line built by the benchmark itself (no outside input);
// fails the benchmark when it does not exit with 0.
inline void run_or_die(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Peak resident memory of this process since the last reset, in KiB.
inline long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Starts a new peak-memory window (Linux: writing 5 to clear_refs).
inline void reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// The main of a benchmark whose scenario is generated once and then served:
//     NAME generate DIR | run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]
using GenerateFn = int (*)(const fs::path& dir);
using RunFn = int (*)(const fs::path& dir, const std::string& base, const fs::path& ca, const fs::path& log,
                      int rounds);
inline int scenario_main(const char* name, int argc, char** argv, GenerateFn generate, RunFn run) {
    try {
        if (argc == 3 && std::string_view(argv[1]) == "generate") return generate(argv[2]);
        if ((argc == 6 || argc == 7) && std::string_view(argv[1]) == "run")
            return run(argv[2], argv[3], argv[4], argv[5], argc == 7 ? std::atoi(argv[6]) : 3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s generate DIR | run DIR BASE_URL CA_FILE ACCESS_LOG [ROUNDS]\n", name);
    return 2;
}

}  // namespace qm::bench
