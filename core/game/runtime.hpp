#pragma once
// Installing one of Mojang's Java runtimes into the data folder: the runtime
// index names a manifest per platform and component, the manifest lists every
// file of the runtime with its download, and the files land below
// runtimes/<component>. Only Mojang's own hosts are trusted for the manifest
// and the files. Nothing else is stored: a later installation walks the
// manifest again and keeps every file whose size already matches.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/download_list.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/json.hpp"

namespace qm::game {

namespace fs = std::filesystem;

// Whether `url` is https on one of the Mojang hosts (exactly; port and path
// are not examined).
bool is_allowed_mojang_url(std::string_view url, const net::Endpoints& endpoints);

struct Ref {
    std::string sha1;
    std::string url;
    static Ref from_json(const json::Reader& r);
};

// One published build of a component.
struct Pointer {
    Ref manifest;
    static Pointer from_json(const json::Reader& r);
};

// Platform key to component name to its builds, newest first.
using RuntimeIndex = std::map<std::string, std::map<std::string, std::vector<Pointer>>>;

struct RtRaw {
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
    static RtRaw from_json(const json::Reader& r);
};

struct RtDownloads {
    RtRaw raw;
    static RtDownloads from_json(const json::Reader& r);
};

struct RtFile {
    std::string type;  // "directory", "file" or another kind ("link"), which is skipped
    bool executable = false;
    std::optional<RtDownloads> downloads;
    static RtFile from_json(const json::Reader& r);
};

struct RtManifest {
    std::map<std::string, RtFile> files;  // keyed by the path below the runtime's folder
    static RtManifest from_json(const json::Reader& r);
};

// Installs the runtime `component` into runtimes/<component> and answers its
// Java executable. Folders are made as the manifest lists them, files are
// fetched in the download stage "java", and every file the manifest marks
// executable gets mode 0755, also when it was already there. Links are not
// created: the launcher needs none of them, and a link could point a later
// write out of the runtime's folder.
fs::path install_java_runtime(std::string_view component, const fs::path& runtimes, const net::HttpClient& client,
                              const net::Endpoints& endpoints, net::EventSink& sink, StopSignal* stop = nullptr);

}  // namespace qm::game
