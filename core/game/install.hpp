#pragma once
// Everything one start of an instance needs on disk, and the Java to run it:
// the loader's version file, the merged version, the game folder, the client
// jar and libraries ("libraries" stage), the assets ("assets" stage), the
// session's unpacked natives, and a Java of the version's major (a Mojang
// runtime in the "java" stage when none is found). Files already present and
// valid are not fetched again, so a repeated start costs file checks, the
// Java selection and the unpacking of the natives.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/game/libraries.hpp"
#include "core/game/version_json.hpp"
#include "core/net/download_list.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/instance.hpp"
#include "core/store/settings.hpp"

namespace qm::game {

namespace fs = std::filesystem;

// What a start of the game is built from.
struct PreparedVersion {
    VersionJson version;                 // merged along its parents
    fs::path game_dir;                   // instances/<id>/minecraft
    std::vector<LibraryFile> libraries;  // in collection order
    fs::path natives_path;               // the session's natives folder, freshly filled
    fs::path java;                       // the Java executable to run
};

struct VersionInstall {
    const net::HttpClient& client;
    const net::Endpoints& endpoints;
    net::EventSink& sink;
    fs::path data;               // the data folder
    std::uint32_t session = 0;   // 0 for the main game, 1 to 3 for an extra window
    StopSignal* stop = nullptr;  // a notified stop ends the run at its next wait
};

// Installs what the instance's version needs, in a fixed order, each step
// only after the previous one succeeded; the first error ends the run
// unchanged and leaves the files of the finished steps. A notified stop ends
// it with "cancelled".
PreparedVersion install_version_files(const VersionInstall& install, const store::Instance& instance,
                                      const store::Settings& settings);

}  // namespace qm::game
