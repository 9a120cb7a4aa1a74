#pragma once
// Assets: the version's asset index and the content-addressed objects it
// lists, in the shared object store assets/objects/<hh>/<hash>; for old
// versions also named copies in assets/virtual/<id>/ or the game folder's
// resources/.

#include <filesystem>
#include <string>

#include "core/game/version_json.hpp"
#include "core/net/download_list.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"

namespace qm::game {

namespace fs = std::filesystem;

struct AssetsInstall {
    const net::HttpClient& client;
    const net::Endpoints& endpoints;
    net::EventSink& sink;
    fs::path data;      // the data folder
    fs::path game_dir;  // the instance's game folder
    unsigned parallel = 16;
    StopSignal* stop = nullptr;
};

// Fetches the index and every missing object (stage "assets"), then makes the
// legacy copies. A version without an asset index does nothing.
void install_assets(const AssetsInstall& install, const VersionJson& version);

// The named copies of an index with `map_to_resources` (into the game
// folder's resources, which wins) or `virtual` (into assets/virtual/<id>).
// Targets that exist in any form are left alone.
void copy_legacy_assets(const fs::path& data, const fs::path& game_dir, const std::string& index_id,
                        const AssetIndex& index);

}  // namespace qm::game
