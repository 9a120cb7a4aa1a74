#include "core/game/download_stage.hpp"

#include <string>
#include <unordered_set>

namespace qm::game {

std::vector<net::DownloadJob> distinct_targets(std::vector<net::DownloadJob> jobs) {
    std::unordered_set<std::string> seen;
    std::vector<net::DownloadJob> out;
    out.reserve(jobs.size());
    for (auto& job : jobs)
        if (seen.insert(job.path.lexically_normal().string()).second) out.push_back(std::move(job));
    return out;
}

void download_stage(net::EventSink& sink, const net::HttpClient& client, std::string_view stage,
                    std::vector<net::DownloadJob> jobs, unsigned limit, StopSignal* stop) {
    net::download_list(sink, client, stage, distinct_targets(std::move(jobs)), limit, stop);
}

}  // namespace qm::game
