#pragma once
// A Mojang mirror on the test HTTPS server: the version manifest, version
// files modelled on the real 1.17.1 file, library and natives jars, client
// jars, asset indexes and objects, every URL pointing at the server and
// every hash and size matching the bytes served. Each version added says
// what an installation must fetch and where each file lands.
//
//     HttpsServer server;
//     GameMirror mirror(server);
//     const MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 5, .natives = 2, .assets = 20});
//     auto endpoints = mirror.endpoints();   // the manifest and every store on the server
//     ... install v.id into the data folder ...
//     for (const auto& f : v.files) EXPECT_EQ(read_text(data / f.path), f.bytes);

#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/net/endpoints.hpp"
#include "support/https_server.hpp"

namespace qm::test {

struct VersionSpec {
    std::string id = "1.17.1";
    std::size_t libraries = 4;  // plain jars on the class path
    std::size_t natives = 1;    // libraries with a natives jar for this platform (and a main jar)
    std::size_t assets = 8;     // distinct asset objects; the index names the first one twice
};

// One file an installation fetches.
struct MirrorFile {
    std::string route;           // its path on the server
    std::filesystem::path path;  // where it lands, relative to the data folder
    std::string bytes;
};

struct MirrorVersion {
    std::string id;
    // Everything an installation of the version fetches, each exactly once:
    // the version file, the jars of the "libraries" stage, the asset index
    // and the objects of the "assets" stage.
    std::vector<MirrorFile> files;
    // The native library files a natives folder holds after preparation: name to bytes.
    std::map<std::string, std::string> natives;
    std::size_t library_jobs = 0;   // the total of the "libraries" stage (jars and the client jar)
    std::size_t asset_objects = 0;  // the total of the "assets" stage
    std::string asset_index_id;
};

class GameMirror {
public:
    explicit GameMirror(HttpsServer& server);

    // Generates and serves a version; the manifest lists it from then on.
    // The version file keeps the real file's arguments, main class and Java
    // version; of its libraries it keeps the first plain ones and the first
    // ones with natives (made up beyond the real file's), and every library
    // for another system (its jars are never served: fetching one fails).
    const MirrorVersion& add_version(const VersionSpec& spec);

    // The server's endpoints: the manifest, libraries and asset store on it.
    net::Endpoints endpoints() const { return server_.endpoints(); }

    // Requests the server received so far, to any path.
    std::size_t requests() const { return server_.requests().size(); }

private:
    void serve_manifest();

    HttpsServer& server_;
    std::list<MirrorVersion> versions_;  // stable references
    json::Value manifest_entries_ = json::Value::array();  // newest first
};

// The bytes of a ZIP archive holding `members` (name, content) in order.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace qm::test
