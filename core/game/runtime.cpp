/*
 * Installs a Mojang Java runtime. install_java_runtime reads the runtime index and takes the first
 * build listed for this platform and component. It accepts that build's manifest only from an
 * https Mojang host and only once its SHA-1 matches. It then makes the listed folders, queues
 * every downloadable file for the "java" download stage, sets the execute bit where the manifest
 * asks, and returns the first Java executable it finds. The from_json functions read the index and
 * manifest records field by field, and mojang_url is the one host check used for both the manifest
 * and the file URLs.
 */
#include "core/game/runtime.hpp"

#include <array>
#include <system_error>

#include "core/crypto.hpp"
#include "core/game/download_stage.hpp"
#include "core/game/java.hpp"
#include "core/net/download.hpp"
#include "core/net/url.hpp"
#include "core/store/validators.hpp"

namespace qm::game {
namespace {

// Gives the parsed URL only when it parses, is https and has a host in endpoints.mojang_hosts; any
// other input gives nothing.
std::optional<net::Url> mojang_url(std::string_view text, const net::Endpoints& endpoints) {
    auto url = net::Url::parse(text);
    if (!url || !url->is_https() || !net::host_in(url->host(), endpoints.mojang_hosts)) return std::nullopt;
    return url;
}

// create_directories reports no error for a folder that already exists, so a repeated install
// passes; other failures become an Error naming the path.
void create_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw Error("create folder " + path.string() + ": " + ec.message());
}

void make_executable(const fs::path& path) {
    std::error_code ec;
    // replace sets the mode to exactly rwxr-xr-x, so whatever bits the file had before are
    // dropped.
    fs::permissions(path, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) throw Error("make executable " + path.string() + ": " + ec.message());
}

// Where a runtime keeps its executable, by platform layout.
constexpr std::array<std::string_view, 3> java_locations = {"bin/java", "bin/java.exe",
                                                            "jre.bundle/Contents/Home/bin/java"};

}  // namespace

bool is_allowed_mojang_url(std::string_view url, const net::Endpoints& endpoints) {
    return mojang_url(url, endpoints).has_value();
}

Ref Ref::from_json(const json::Reader& r) {
    auto obj = r.object("struct Ref");
    return {obj.req<std::string>("sha1"), obj.req<std::string>("url")};
}

Pointer Pointer::from_json(const json::Reader& r) {
    auto obj = r.object("struct Pointer");
    return {obj.req<Ref>("manifest")};
}

RtRaw RtRaw::from_json(const json::Reader& r) {
    auto obj = r.object("struct RtRaw");
    return {obj.req<std::string>("sha1"), obj.req<std::uint64_t>("size"), obj.req<std::string>("url")};
}

RtDownloads RtDownloads::from_json(const json::Reader& r) {
    auto obj = r.object("struct RtDownloads");
    return {obj.req<RtRaw>("raw")};
}

RtFile RtFile::from_json(const json::Reader& r) {
    auto obj = r.object("struct RtFile");
    // Only "type" is required: executable defaults to false, and a file without downloads is never
    // queued by the installer.
    return {obj.req<std::string>("type"), obj.opt<bool>("executable", false),
            obj.opt<std::optional<RtDownloads>>("downloads", std::nullopt)};
}

RtManifest RtManifest::from_json(const json::Reader& r) {
    auto obj = r.object("struct RtManifest");
    return {obj.req<std::map<std::string, RtFile>>("files")};
}

fs::path install_java_runtime(std::string_view component, const fs::path& runtimes, const net::HttpClient& client,
                              const net::Endpoints& endpoints, net::EventSink& sink, StopSignal* stop) {
    // The component becomes a folder name below runtimes, so it is checked before any request is
    // sent.
    if (!store::is_plain_file_name(component)) throw Error("bad runtime name");
    const std::string platform(runtime_platform());

    auto index_response = client.send(net::Request::get(endpoints.runtime_index).stop_on(stop));
    index_response.error_for_status();
    auto index = index_response.json<RuntimeIndex>();
    const Pointer* pointer = nullptr;
    // A missing platform, a missing component or an empty list of builds leaves pointer null and
    // ends in the error below.
    if (auto p = index.find(platform); p != index.end())
        if (auto c = p->second.find(std::string(component)); c != p->second.end() && !c->second.empty())
            pointer = &c->second.front();
    if (!pointer) throw Error("Mojang has no runtime " + std::string(component) + " for " + platform);

    auto manifest_url = mojang_url(pointer->manifest.url, endpoints);
    if (!manifest_url) throw Error("runtime manifest from unexpected host");
    auto manifest_response = client.send(net::Request::get(*manifest_url).limit_body(net::large_body_limit).stop_on(stop));
    manifest_response.error_for_status();
    const std::string& body = manifest_response.bytes();
    // The digest covers the exact bytes received and is checked before parsing, so a manifest that
    // differs from the index is never read.
    if (!net::digest_matches(crypto::hex_digest(crypto::Algo::sha1, body), pointer->manifest.sha1))
        throw Error("runtime manifest checksum mismatch");
    auto manifest = json::read<RtManifest>(body);

    const fs::path dir = runtimes / component;
    std::vector<net::DownloadJob> jobs;
    std::vector<fs::path> executables;
    // std::map visits paths in sorted order, so "bin" comes before "bin/java". Folders are made at
    // once and files are only queued; other entry types are skipped.
    for (const auto& [relative, file] : manifest.files) {
        fs::path target = store::safe_join(dir, relative);
        if (file.type == "directory") {
            create_folder(target);
        } else if (file.type == "file" && file.downloads) {
            const RtRaw& raw = file.downloads->raw;
            const auto url = mojang_url(raw.url, endpoints);
            if (!url) throw Error("runtime file from unexpected host");
            jobs.push_back({url->text(), target, raw.size, raw.sha1});
            // Only queued files are recorded, so an executable entry without a download is never
            // given the mode.
            if (file.executable) executables.push_back(std::move(target));
        }
    }

    download_stage(sink, client, "java", std::move(jobs), java_download_limit, stop);
    // Without the execute bit every launch with this runtime fails; a file
    // kept from an earlier installation may lack it too.
    for (const auto& path : executables) make_executable(path);

    // Layouts are tried in array order. An error from exists counts as absent, and the Error below
    // comes only when no layout holds a file.
    for (auto location : java_locations) {
        fs::path java = dir / location;
        std::error_code ec;
        if (fs::exists(java, ec)) return java;
    }
    throw Error("runtime installed but no java binary found");
}

}  // namespace qm::game
