#pragma once
// Steps the pack installs share (not for use outside core/modpack).

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/modpack/slot.hpp"
#include "core/net/download.hpp"
#include "core/store/settings.hpp"

namespace qm::modpack {

// The download parallelism the settings ask for, at least 1.
unsigned pack_parallelism(const store::Settings& settings);

// The instance a run has just created, removed again when the run leaves
// before complete() (a failure, or a cancel noticed on the way).
class UnfinishedInstance {
public:
    UnfinishedInstance(PackRun& run, std::string id);
    ~UnfinishedInstance();
    UnfinishedInstance(const UnfinishedInstance&) = delete;
    UnfinishedInstance& operator=(const UnfinishedInstance&) = delete;
    void complete() { complete_ = true; }

private:
    fs::path data_;
    std::string id_;
    bool complete_ = false;
};

void remove_quietly(const fs::path& path) noexcept;

// Notes a download's target. Two files of a pack for one target could only
// race each other for it and one of them would be lost: the second fails
// with "duplicate file path: " and `shown`, the path as the pack gives it.
void claim_target(std::set<fs::path>& targets, const fs::path& target, std::string_view shown);

// Fetches a pack archive into the cache folder (no progress events).
void fetch_pack_archive(PackRun& run, const net::DownloadJob& job);

// Lets the mod index learn the pack's mods from Modrinth; a failure is
// dropped, it never fails an install.
void identify_pack_mods(PackRun& run, std::string_view id) noexcept;

// Fetches the pack's files into the game folder with "progress" events of
// stage "pack", and notes the digests of the mod jars among them.
void download_pack_jobs(PackRun& run, const fs::path& game, std::vector<net::DownloadJob> jobs, unsigned parallel);

}  // namespace qm::modpack
