#include "core/game/download_stage.hpp"

#include <list>
#include <memory_resource>
#include <string>
#include <unordered_set>

namespace qm::game {
namespace {

// Whether a path is already its own lexical normal form: an optional root
// followed by names, none of them empty, "." or "..". Such a path is its own
// key; only the others pay for lexically_normal.
bool is_plain_normal(std::string_view path) {
    std::size_t start = path.starts_with('/') ? 1 : 0;
    if (start == path.size()) return false;
    for (;;) {
        std::size_t end = path.find('/', start);
        std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

std::vector<net::DownloadJob> distinct_targets(std::vector<net::DownloadJob> jobs) {
    // First mark the jobs to keep, with keys that view the jobs' own paths
    // (untouched until the marking is done), then close the gaps.
    std::vector<char> keep(jobs.size());
    {
        // The set's nodes come from one growing buffer, freed at once.
        std::pmr::monotonic_buffer_resource nodes;
        std::pmr::unordered_set<std::string_view> seen(&nodes);
        seen.reserve(jobs.size());
        std::list<std::string> normalised;  // keys of the paths not already normal
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            std::string_view key = jobs[i].path.native();
            if (!is_plain_normal(key)) key = normalised.emplace_back(jobs[i].path.lexically_normal().native());
            keep[i] = seen.insert(key).second;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (keep[i]) {
            if (kept != i) jobs[kept] = std::move(jobs[i]);
            ++kept;
        }
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(kept), jobs.end());
    return jobs;
}

void download_stage(net::EventSink& sink, const net::HttpClient& client, std::string_view stage,
                    std::vector<net::DownloadJob> jobs, unsigned limit, StopSignal* stop, std::uint64_t found_before) {
    net::download_list(sink, client, stage, distinct_targets(std::move(jobs)), limit, stop, found_before);
}

}  // namespace qm::game
