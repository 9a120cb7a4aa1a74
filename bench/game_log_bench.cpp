// The game-output reader over 400,000 log lines (mostly short, some with
// multi-byte characters, a few longer than the 2000-character cut), fed in
// 8 KiB reads with a batch sent every 64 reads (about 5,600 lines). Set against a bare loop that
// cuts the same bytes into lines and keeps the newest 3000 in a deque, with the
// heap allocations per line of both counted.
//
//   game_log_bench [ROUNDS]

#include <atomic>
#include <cstdlib>
#include <deque>
#include <new>
#include <random>

#include "bench/bench_util.hpp"
#include "core/session/game_log.hpp"

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// Counts every allocation of the process (GCC cannot see that the pairs below match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qm::bench {
namespace {

constexpr int lines = 400000;
constexpr std::size_t reads_per_batch = 64;
constexpr std::size_t read_size = 8192;

std::string make_log() {
    std::mt19937 rng(104);
    std::string log;
    for (int i = 0; i < lines; ++i) {
        log += "[12:34:56] [Render thread/INFO]: ";
        int kind = static_cast<int>(rng() % 1000);
        if (kind == 0)
            log.append(2500, 'x');
        else if (kind < 50)
            log += "Schlüssel für Gerät geladen: größe " + std::to_string(i);
        else
            log += "Loaded resource minecraft:textures/block/stone_" + std::to_string(i) + ".png";
        log += i % 7 == 0 ? "\r\n" : "\n";
    }
    return log;
}

struct Figure {
    double seconds;
    double allocations_per_line;
};

template <class F>
Figure measure(F&& fn) {
    std::uint64_t before = allocations.load();
    double s = seconds(fn);
    return {s, static_cast<double>(allocations.load() - before) / lines};
}

int run(int rounds) {
    const std::string log = make_log();
    std::vector<double> ours_t, ref_t;
    Figure ours{}, ref{};
    std::size_t kept = 0;
    for (int r = 0; r < rounds; ++r) {
        NullSink sink;
        auto buffer = std::make_shared<session::LogBuffer>();
        ours = measure([&] {
            session::GameLogReader reader(sink, "pack", "", buffer);
            for (std::size_t at = 0, reads = 1; at < log.size(); at += read_size, ++reads) {
                reader.feed(std::string_view(log).substr(at, read_size));
                if (reads % reads_per_batch == 0) reader.flush();
            }
            reader.finish();
        });
        ours_t.push_back(ours.seconds);
        kept = buffer->snapshot().size();

        std::deque<std::string> bare;
        ref = measure([&] {
            std::string_view rest = log;
            for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
                if (bare.size() >= session::log_buffer_lines) bare.pop_front();
                bare.emplace_back(rest.substr(0, nl));
                rest.remove_prefix(nl + 1);
            }
        });
        ref_t.push_back(ref.seconds);
    }
    double o = median(ours_t), b = median(ref_t);
    std::printf("game log reader over %d lines (%.1f MB), %d rounds (medians)\n", lines, log.size() / 1e6, rounds);
    std::printf("  ours: %.3f s (%.2f Mlines/s, %.2f allocations/line)   bare split: %.3f s (%.2f allocations/line)"
                "   ratio %.2f\n",
                o, lines / o / 1e6, ours.allocations_per_line, b, ref.allocations_per_line, o / b);
    std::printf("  buffer holds %zu lines\n", kept);
    return kept == session::log_buffer_lines ? 0 : 1;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    try {
        return qm::bench::run(argc == 2 ? std::atoi(argv[1]) : 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "game_log_bench: %s\n", e.what());
        return 1;
    }
}
