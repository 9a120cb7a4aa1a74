#pragma once
// The CurseForge catalogue, API version 1: the official API with the user's
// own key, or the maker's proxy without one. Stateless: a client value is made
// from the settings of the moment for one command.
//
// The key is a secret: it travels only in the "x-api-key" header, only to the
// official API base (the proxy never sees it), and a keyed request follows no
// redirect, so the header cannot reach another host. It never enters an error
// text or a URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/instance.hpp"
#include "core/store/json.hpp"
#include "core/store/settings.hpp"

namespace qm::catalog {

namespace curseforge {

struct Logo {
    std::string thumbnailUrl;
    static Logo from_json(const json::Reader& r);
};

struct Links {
    std::optional<std::string> websiteUrl;
    static Links from_json(const json::Reader& r);
};

struct Mod {
    std::uint32_t id = 0;
    std::string name;
    std::string summary;
    double downloadCount = 0;
    std::optional<Logo> logo;
    std::optional<std::uint32_t> classId;
    std::optional<Links> links;
    static Mod from_json(const json::Reader& r);
};

struct FileHash {
    std::string value;
    std::uint32_t algo = 0;
    static FileHash from_json(const json::Reader& r);
};

struct Dependency {
    std::uint32_t modId = 0;
    std::uint32_t relationType = 0;  // 3: required
    static Dependency from_json(const json::Reader& r);
};

struct FileInfo {
    std::uint32_t id = 0;
    std::uint32_t modId = 0;
    std::string fileName;
    std::optional<std::string> downloadUrl;  // none: the user fetches it by hand
    std::uint64_t fileLength = 0;
    std::vector<FileHash> hashes;
    std::vector<std::string> gameVersions;  // Minecraft versions and loader names mixed
    std::uint32_t releaseType = 0;
    std::vector<Dependency> dependencies;
    static FileInfo from_json(const json::Reader& r);
};

// The answer wrapper of every typed request.
template <class T>
struct Data {
    std::vector<T> data;
    static Data from_json(const json::Reader& r) { return Data{r.object("struct Data").req<std::vector<T>>("data")}; }
};

}  // namespace curseforge

// The class ids of the searches.
inline constexpr std::uint32_t curseforge_class_modpacks = 4471;
inline constexpr std::uint32_t curseforge_class_mods = 6;

struct CurseForgeClient {
    std::string base;  // the API base, or the proxy base when `key` is empty
    std::string key;   // trimmed; empty through the proxy
};

// Off when switched off; else with a (non-blank) key, or through the proxy.
bool curseforge_available(const store::Settings& settings);
// Fails with "CurseForge is switched off (Options)" when not available. Call
// it while holding the settings lock, then release it before any request.
CurseForgeClient available_curseforge_client(const store::Settings& settings, const net::Endpoints& endpoints);
CurseForgeClient curseforge_client(std::string_view key, const net::Endpoints& endpoints);

// A GET of base + path ("/..."), with the key header when there is a key.
net::Request curseforge_request(const CurseForgeClient& cf, std::string_view path);
// The key header (and no redirects) added to a request when there is a key.
net::Request add_curseforge_key(const CurseForgeClient& cf, net::Request request);

// The catalogue's "modLoaderType"; fails with "Vanilla loads no mods".
std::uint32_t curseforge_loader_type(store::Loader loader);

// One page of a search; `game` narrows it to a Minecraft version and loader.
curseforge::Data<curseforge::Mod> curseforge_search(const net::HttpClient& http, const CurseForgeClient& cf,
                                                    std::uint32_t class_id,
                                                    const std::optional<std::pair<std::string, store::Loader>>& game,
                                                    std::string_view query, std::uint32_t index,
                                                    std::uint32_t page_size);
// The first page (50) of a project's files. Here and below, a notified
// `stop` aborts the request.
curseforge::Data<curseforge::FileInfo> curseforge_files(const net::HttpClient& http, const CurseForgeClient& cf,
                                                        std::uint32_t project_id, StopSignal* stop = nullptr);
curseforge::Data<curseforge::FileInfo> curseforge_compatible_files(const net::HttpClient& http,
                                                                   const CurseForgeClient& cf, std::uint32_t project_id,
                                                                   std::string_view mc_version, store::Loader loader);
curseforge::Data<curseforge::Mod> curseforge_mods(const net::HttpClient& http, const CurseForgeClient& cf,
                                                  const std::vector<std::uint32_t>& ids, StopSignal* stop = nullptr);
curseforge::Data<curseforge::FileInfo> curseforge_files_by_ids(const net::HttpClient& http, const CurseForgeClient& cf,
                                                               const std::vector<std::uint32_t>& file_ids,
                                                               StopSignal* stop = nullptr);
// An untyped GET of base + path, read by the strict reader.
json::Value curseforge_get(const net::HttpClient& http, const CurseForgeClient& cf, std::string_view path);

// A decimal unsigned 32-bit number with an optional leading "+". Fails with
// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::uint32_t parse_u32(std::string_view text);

}  // namespace qm::catalog
