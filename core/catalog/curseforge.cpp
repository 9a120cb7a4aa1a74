/*
 * Reads the CurseForge catalogue. It picks a base URL and key from the settings, builds GET or
 * POST requests that carry the key header only when a key is set, and parses every answer through
 * fetch_json into the typed Data wrappers. curseforge_available and available_curseforge_client
 * gate use on the settings. curseforge_client chooses between the official base with a trimmed key
 * and the proxy base with none, and every request then passes through add_curseforge_key, which
 * also turns off redirects for keyed requests. parse_u32 is a standalone strict decimal reader.
 */
#include "core/catalog/curseforge.hpp"

#include <algorithm>
#include <limits>

#include "core/catalog/answer.hpp"
#include "core/store/validators.hpp"

namespace qm::catalog {
namespace curseforge {

Logo Logo::from_json(const json::Reader& r) {
    // thumbnailUrl is required: a logo object without it fails the Mod, while a missing logo is
    // just nullopt.
    return Logo{r.object("struct Logo").req<std::string>("thumbnailUrl")};
}

Links Links::from_json(const json::Reader& r) {
    return Links{r.object("struct Links").opt<std::optional<std::string>>("websiteUrl", std::nullopt)};
}

Mod Mod::from_json(const json::Reader& r) {
    auto o = r.object("struct Mod");
    Mod m;
    m.id = o.req<std::uint32_t>("id");
    m.name = o.req<std::string>("name");
    m.summary = o.req<std::string>("summary");
    m.downloadCount = o.req<double>("downloadCount");
    m.logo = o.opt<std::optional<Logo>>("logo", std::nullopt);
    m.classId = o.opt<std::optional<std::uint32_t>>("classId", std::nullopt);
    m.links = o.opt<std::optional<Links>>("links", std::nullopt);
    return m;
}

FileHash FileHash::from_json(const json::Reader& r) {
    auto o = r.object("struct FileHash");
    return FileHash{o.req<std::string>("value"), o.req<std::uint32_t>("algo")};
}

Dependency Dependency::from_json(const json::Reader& r) {
    auto o = r.object("struct Dependency");
    return Dependency{o.req<std::uint32_t>("modId"), o.req<std::uint32_t>("relationType")};
}

FileInfo FileInfo::from_json(const json::Reader& r) {
    auto o = r.object("struct FileInfo");
    FileInfo f;
    f.id = o.req<std::uint32_t>("id");
    f.modId = o.req<std::uint32_t>("modId");
    f.fileName = o.req<std::string>("fileName");
    f.downloadUrl = o.opt<std::optional<std::string>>("downloadUrl", std::nullopt);
    // A file entry without fileLength fails the whole page.
    f.fileLength = o.req<std::uint64_t>("fileLength");
    // Missing lists read as empty and a missing releaseType as 0.
    f.hashes = o.opt<std::vector<FileHash>>("hashes", {});
    f.gameVersions = o.opt<std::vector<std::string>>("gameVersions", {});
    f.releaseType = o.opt<std::uint32_t>("releaseType", 0);
    f.dependencies = o.opt<std::vector<Dependency>>("dependencies", {});
    return f;
}

}  // namespace curseforge

namespace {

// The one page size of both file listings, equal to the upper bound of the search clamp.
constexpr std::string_view files_page_size = "50";

json::Value id_array(const std::vector<std::uint32_t>& ids) {
    json::Value array = json::Value::array();
    // Ids keep the caller's order, duplicates included.
    for (auto id : ids) array.push_back(id);
    return array;
}

}  // namespace

bool curseforge_available(const store::Settings& settings) {
    // The switch comes first: with it off, even a set key gives false.
    if (!settings.curseforge_enabled) return false;
    // A key of only white space counts as none and leaves the answer to the proxy setting, e.g. "
    // " with the proxy off gives false.
    if (!store::trim_white_space(settings.curseforge_key).empty()) return true;
    return settings.curseforge_proxy;
}

CurseForgeClient available_curseforge_client(const store::Settings& settings, const net::Endpoints& endpoints) {
    if (!curseforge_available(settings)) throw Error("CurseForge is switched off (Options)");
    return curseforge_client(settings.curseforge_key, endpoints);
}

CurseForgeClient curseforge_client(std::string_view key, const net::Endpoints& endpoints) {
    auto trimmed = store::trim_white_space(key);
    // No key gives the proxy base and an empty key, so add_curseforge_key adds no header.
    if (trimmed.empty()) return {endpoints.curseforge_proxy, ""};
    // The trimmed text is stored, e.g. " abc " goes out as "abc".
    return {endpoints.curseforge_api, std::string(trimmed)};
}

net::Request add_curseforge_key(const CurseForgeClient& cf, net::Request request) {
    if (!cf.key.empty()) {
        request.header("x-api-key", cf.key);
        // Redirects go off together with the header, so a keyed request answered with a 3xx fails
        // in fetch_json instead of carrying the key elsewhere.
        request.follow_redirects = false;
    }
    return request;
}

net::Request curseforge_request(const CurseForgeClient& cf, std::string_view path) {
    // The path is appended verbatim, so it must begin with "/".
    return add_curseforge_key(cf, net::Request::get(cf.base + std::string(path)));
}

std::uint32_t curseforge_loader_type(store::Loader loader) {
    // Vanilla breaks out of the switch to the throw below, as does any value outside the enum.
    switch (loader) {
        case store::Loader::fabric:
            return 4;
        case store::Loader::quilt:
            return 5;
        case store::Loader::forge:
            return 1;
        case store::Loader::neoforge:
            return 6;
        case store::Loader::vanilla:
            break;
    }
    throw Error("Vanilla loads no mods");
}

curseforge::Data<curseforge::Mod> curseforge_search(const net::HttpClient& http, const CurseForgeClient& cf,
                                                    std::uint32_t class_id,
                                                    const std::optional<std::pair<std::string, store::Loader>>& game,
                                                    std::string_view query, std::uint32_t index,
                                                    std::uint32_t page_size) {
    // Game version and loader are added only when `game` is set, and a vanilla loader there throws
    // before any request is sent.
    net::QueryPairs pairs{{"gameId", "432"}, {"classId", std::to_string(class_id)}};
    if (game) {
        pairs.emplace_back("gameVersion", game->first);
        pairs.emplace_back("modLoaderType", std::to_string(curseforge_loader_type(game->second)));
    }
    pairs.emplace_back("searchFilter", std::string(query));
    pairs.emplace_back("index", std::to_string(index));
    // Clamped to 1..50: 0 becomes 1 and 200 becomes 50.
    pairs.emplace_back("pageSize", std::to_string(std::clamp<std::uint32_t>(page_size, 1, 50)));
    pairs.emplace_back("sortField", "2");
    pairs.emplace_back("sortOrder", "desc");
    // An answer without the data array fails the read.
    return fetch_json<curseforge::Data<curseforge::Mod>>(http,
                                                         curseforge_request(cf, "/mods/search").with_query(pairs));
}

curseforge::Data<curseforge::FileInfo> curseforge_files(const net::HttpClient& http, const CurseForgeClient& cf,
                                                        std::uint32_t project_id, StopSignal* stop) {
    // Only the first page is fetched, so a project with more files returns just the first 50.
    auto request = curseforge_request(cf, "/mods/" + std::to_string(project_id) + "/files")
                       .with_query({{"pageSize", std::string(files_page_size)}})
                       .stop_on(stop);
    return fetch_json<curseforge::Data<curseforge::FileInfo>>(http, request);
}

curseforge::Data<curseforge::FileInfo> curseforge_compatible_files(const net::HttpClient& http,
                                                                   const CurseForgeClient& cf, std::uint32_t project_id,
                                                                   std::string_view mc_version, store::Loader loader) {
    // Mapped before the request is built, so a vanilla loader fails without sending anything.
    auto loader_type = curseforge_loader_type(loader);
    auto request = curseforge_request(cf, "/mods/" + std::to_string(project_id) + "/files")
                       .with_query({{"gameVersion", std::string(mc_version)},
                                    {"modLoaderType", std::to_string(loader_type)},
                                    {"pageSize", std::string(files_page_size)}});
    return fetch_json<curseforge::Data<curseforge::FileInfo>>(http, request);
}

curseforge::Data<curseforge::Mod> curseforge_mods(const net::HttpClient& http, const CurseForgeClient& cf,
                                                  const std::vector<std::uint32_t>& ids, StopSignal* stop) {
    json::Value body = json::Value::object();
    body["filterPcOnly"] = true;
    body["modIds"] = id_array(ids);
    // curseforge_request makes only GETs, so POST requests are built here and keyed afterwards.
    auto request = add_curseforge_key(cf, net::Request::post(cf.base + "/mods").json(body).stop_on(stop));
    return fetch_json<curseforge::Data<curseforge::Mod>>(http, request);
}

curseforge::Data<curseforge::FileInfo> curseforge_files_by_ids(const net::HttpClient& http, const CurseForgeClient& cf,
                                                               const std::vector<std::uint32_t>& file_ids,
                                                               StopSignal* stop) {
    json::Value body = json::Value::object();
    // An empty id list still sends an empty fileIds array.
    body["fileIds"] = id_array(file_ids);
    auto request =
        add_curseforge_key(cf, net::Request::post(cf.base + "/mods/files").json(body).stop_on(stop));
    return fetch_json<curseforge::Data<curseforge::FileInfo>>(http, request);
}

json::Value curseforge_get(const net::HttpClient& http, const CurseForgeClient& cf, std::string_view path) {
    // Read into an untyped value, so any JSON the strict reader accepts is returned as it is.
    return fetch_json<json::Value>(http, curseforge_request(cf, path));
}

std::uint32_t parse_u32(std::string_view text) {
    if (text.empty()) throw Error("cannot parse integer from empty string");
    // Only one leading "+" is dropped: "+" alone leaves nothing and fails, and "-5" fails at the
    // "-".
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) throw Error("invalid digit found in string");
    // Digit by digit, the first fault decides, as a reader of decimal numbers does.
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw Error("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit in 64-bit arithmetic, so nothing wraps: "4294967295" passes,
        // "4294967296" fails at its last digit, and "99999999999x" fails as too large before the
        // "x" is reached.
        if (value > std::numeric_limits<std::uint32_t>::max()) throw Error("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace qm::catalog
