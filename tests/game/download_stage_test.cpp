/*
 * Checks that distinct_targets keeps only the first job for each target path, where paths
 * differing only by "." parts, doubled slashes or a "dir/.." detour count as one target, and that
 * survivors keep their order.
 */
#include "core/game/download_stage.hpp"

#include <gtest/gtest.h>

namespace qm::game {
namespace {

TEST(DistinctTargets, KeepsTheFirstJobOfEachTargetHoweverItIsSpelt) {
    // url, path, kept
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"1", "/d/objects/ab/abcd", true},
        {"2", "/d/objects/ab/./abcd", false},
        {"3", "/d/objects//ab/abcd", false},
        {"4", "/d/x/../objects/ab/abcd", false},
        {"5", "/d/objects/ab/abce", true},
        {"6", "/d/objects/ab/abce", false},
        {"7", "d/objects/ab/abcd", true},  // relative: another target
        {"8", "./d/objects/ab/abcd", false},
        {"9", "/d/objects/ab/.abcd", true},
        {"10", "/d/objects/ab/..abcd", true},
        {"11", "/d/objects/ab/", true},
        {"12", "/d/objects/ab", true},
    };
    std::vector<net::DownloadJob> jobs;
    std::vector<std::string> expected;
    for (const auto& [url, path, kept] : cases) {
        // Each case number doubles as the job's URL, so the surviving URLs show which cases were
        // kept: "4" folds onto "1" and is dropped, ".abcd" and "..abcd" are ordinary names, and a
        // trailing slash makes a target of its own.
        jobs.push_back({url, path, 1, std::nullopt});
        if (kept) expected.push_back(url);
    }
    std::vector<std::string> urls;
    for (const auto& job : distinct_targets(std::move(jobs))) urls.push_back(job.url);
    EXPECT_EQ(urls, expected);
}

}  // namespace
}  // namespace qm::game
