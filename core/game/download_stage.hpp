#pragma once
// The named download stages of a version installation ("libraries", "assets",
// "java"). A stage is one run of the shared download list: presence checks,
// bounded parallel downloads, "progress" events, the first failure ending it.
// Several jobs naming one target (asset names sharing a hash, above all) are
// fetched once: the stage keeps the first job of each target, and its total
// counts distinct targets. Across stages and installations the verified
// download itself lets one job at a time write a target, into a temporary
// file that keeps the whole name.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/net/download.hpp"
#include "core/net/download_list.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"

namespace qm::game {

// The download limit of the "java" stage; the other stages use the settings'
// parallel_downloads. A limit of 0 counts as 1.
inline constexpr unsigned java_download_limit = 8;

// The jobs with the first of each target, in order.
std::vector<net::DownloadJob> distinct_targets(std::vector<net::DownloadJob> jobs);

// One stage; `found_before` distinct targets of it were found present by the
// caller, who made no job for them (see net::download_list).
void download_stage(net::EventSink& sink, const net::HttpClient& client, std::string_view stage,
                    std::vector<net::DownloadJob> jobs, unsigned limit, StopSignal* stop = nullptr,
                    std::uint64_t found_before = 0);

}  // namespace qm::game
