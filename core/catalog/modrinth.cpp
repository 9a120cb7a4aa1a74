/*
 * Reads Modrinth API answers into plain records and builds the requests that fetch them. Each
 * from_json pulls an object through the strict reader, using req for fields that must be present
 * and opt with a default for the rest. The request functions check outside ids and versions with
 * check_modrinth_id, put ids into one encoded path segment, and pass filters as compact JSON
 * arrays. fetch_json then parses the answer into those records. preferred_version and primary_file
 * pick one version and one file from the results.
 */
#include "core/catalog/modrinth.hpp"

#include <algorithm>

#include "core/catalog/answer.hpp"

namespace qm::catalog {
namespace modrinth {

// Only icon_url and categories may be missing; an absent icon is none and absent categories are an
// empty list.
Hit Hit::from_json(const json::Reader& r) {
    auto o = r.object("struct Hit");
    Hit h;
    h.project_id = o.req<std::string>("project_id");
    h.slug = o.req<std::string>("slug");
    h.title = o.req<std::string>("title");
    h.description = o.req<std::string>("description");
    h.icon_url = o.opt<std::optional<std::string>>("icon_url", std::nullopt);
    h.downloads = o.req<std::uint64_t>("downloads");
    h.author = o.req<std::string>("author");
    h.categories = o.opt<std::vector<std::string>>("categories", {});
    return h;
}

SearchResult SearchResult::from_json(const json::Reader& r) {
    auto o = r.object("struct SearchResult");
    SearchResult s;
    s.hits = o.req<std::vector<Hit>>("hits");
    s.total_hits = o.req<std::uint64_t>("total_hits");
    return s;
}

// The "/projects" list answer is read through this too. A missing id reads as empty text, while
// title is required.
Project Project::from_json(const json::Reader& r) {
    auto o = r.object("struct Project");
    Project p;
    p.id = o.opt<std::string>("id", "");
    p.title = o.req<std::string>("title");
    p.icon_url = o.opt<std::optional<std::string>>("icon_url", std::nullopt);
    return p;
}

// Either hash may be missing and stays none, not an empty string.
Hashes Hashes::from_json(const json::Reader& r) {
    auto o = r.object("struct Hashes");
    Hashes h;
    h.sha1 = o.opt<std::optional<std::string>>("sha1", std::nullopt);
    h.sha512 = o.opt<std::optional<std::string>>("sha512", std::nullopt);
    return h;
}

// hashes must be present, though each hash inside it is optional.
File File::from_json(const json::Reader& r) {
    auto o = r.object("struct File");
    File f;
    f.url = o.req<std::string>("url");
    f.filename = o.req<std::string>("filename");
    f.primary = o.req<bool>("primary");
    f.size = o.req<std::uint64_t>("size");
    f.hashes = o.req<Hashes>("hashes");
    return f;
}

// project_id may be absent and then stays none; dependency_type is required.
Dependency Dependency::from_json(const json::Reader& r) {
    auto o = r.object("struct Dependency");
    Dependency d;
    d.project_id = o.opt<std::optional<std::string>>("project_id", std::nullopt);
    d.dependency_type = o.req<std::string>("dependency_type");
    return d;
}

// project_id and version_type default to empty text, and an empty version_type never counts as
// "release" in preferred_version. A missing dependencies list reads as empty.
Version Version::from_json(const json::Reader& r) {
    auto o = r.object("struct Version");
    Version v;
    v.id = o.req<std::string>("id");
    v.project_id = o.opt<std::string>("project_id", "");
    v.name = o.req<std::string>("name");
    v.version_number = o.req<std::string>("version_number");
    v.game_versions = o.req<std::vector<std::string>>("game_versions");
    v.loaders = o.req<std::vector<std::string>>("loaders");
    v.files = o.req<std::vector<File>>("files");
    v.date_published = o.req<std::string>("date_published");
    v.version_type = o.opt<std::string>("version_type", "");
    v.dependencies = o.opt<std::vector<Dependency>>("dependencies", {});
    return v;
}

}  // namespace modrinth

namespace {

// Gives compact JSON array text for a query value: {"a", "b"} gives ["a","b"], and an empty list
// gives [].
std::string json_strings(const std::vector<std::string>& items) {
    json::Value array = json::Value::array();
    for (const auto& s : items) array.push_back(s);
    return json::dump_compact(array);
}

// The base, "/project/" and the checked id, with `rest` after it.
std::string project_url(const net::Endpoints& endpoints, std::string_view id, std::string_view rest = {}) {
    // Every caller of project_url has the id checked here before it enters the path.
    check_modrinth_id(id);
    return endpoints.modrinth_api + "/project/" + encode_path_segment(id) + std::string(rest);
}

}  // namespace

// The whole-text dot rule is needed because encode_path_segment keeps ".", so "." or ".." would
// survive as a dot segment. Inner dots, as in "1.20.1", pass, and an empty text fails.
void check_modrinth_id(std::string_view text) {
    bool ok = !text.empty() && text.size() <= 64 && text != "." && text != ".." &&
              std::all_of(text.begin(), text.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
              });
    if (!ok) throw Error("invalid id");
}

// Each byte outside the kept set becomes "%" and two uppercase hex digits, high nibble first: a
// space (0x20) gives "%20" and byte 0xC3 gives "%C3". The cast to unsigned char keeps bytes above
// 0x7F from giving a negative table index.
std::string encode_path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Quilt yields two names, so filters built from it also cover "fabric". Vanilla yields none, which
// makes the loaders filter [] and leaves out the loader facet group.
std::vector<std::string> modrinth_loader_names(store::Loader loader) {
    switch (loader) {
        case store::Loader::vanilla:
            return {};
        case store::Loader::fabric:
            return {"fabric"};
        case store::Loader::quilt:
            return {"quilt", "fabric"};
        case store::Loader::forge:
            return {"forge"};
        case store::Loader::neoforge:
            return {"neoforge"};
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

modrinth::SearchResult modrinth_search(const net::HttpClient& client, const net::Endpoints& endpoints,
                                       std::string_view query, std::string_view facets, std::uint32_t page_size,
                                       std::uint32_t offset) {
    // page_size is clamped to 1..50, so 0 sends 1 and 200 sends 50. The offset and the facets text
    // go out unchanged.
    auto request = net::Request::get(endpoints.modrinth_api + "/search")
                       .with_query({{"query", std::string(query)},
                                    {"facets", std::string(facets)},
                                    {"limit", std::to_string(std::clamp<std::uint32_t>(page_size, 1, 50))},
                                    {"offset", std::to_string(offset)}});
    return fetch_json<modrinth::SearchResult>(client, request);
}

modrinth::Project modrinth_project(const net::HttpClient& client, const net::Endpoints& endpoints,
                                   std::string_view id) {
    return fetch_json<modrinth::Project>(client, net::Request::get(project_url(endpoints, id)));
}

std::vector<modrinth::Project> modrinth_projects(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                 const std::vector<std::string>& ids, StopSignal* stop) {
    std::vector<modrinth::Project> out;
    // The loop steps by modrinth_projects_chunk. With 250 ids it sends three requests covering
    // 0–99, 100–199 and 200–249, and with an empty list it sends none.
    for (std::size_t start = 0; start < ids.size(); start += modrinth_projects_chunk) {
        std::vector<std::string> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(start),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + modrinth_projects_chunk)));
        // Ids are checked one chunk at a time, just before that chunk's request. An invalid id in
        // a later chunk therefore throws after earlier chunks were fetched, and their results are
        // lost with the exception.
        for (const auto& id : chunk) check_modrinth_id(id);
        auto request =
            net::Request::get(endpoints.modrinth_api + "/projects").with_query({{"ids", json_strings(chunk)}}).stop_on(stop);
        auto answer = fetch_json<std::vector<modrinth::Project>>(client, request);
        // Results are appended in chunk order, and within a chunk the answer's order is kept.
        std::move(answer.begin(), answer.end(), std::back_inserter(out));
    }
    return out;
}

std::vector<modrinth::Version> modrinth_project_versions(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                         std::string_view id, std::string_view mc_version,
                                                         store::Loader loader) {
    // project_url checks the project id. The Minecraft version is checked separately because it
    // goes into a query filter, not the path.
    auto url = project_url(endpoints, id, "/version");
    check_modrinth_id(mc_version);
    // Both filters are JSON array text, for example loaders ["quilt","fabric"] and game_versions
    // ["1.20.1"].
    auto request = net::Request::get(url).with_query({{"loaders", json_strings(modrinth_loader_names(loader))},
                                                      {"game_versions", json_strings({std::string(mc_version)})}});
    return fetch_json<std::vector<modrinth::Version>>(client, request);
}

std::vector<modrinth::Version> modrinth_game_versions(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                      std::string_view id, std::string_view mc_version) {
    auto url = project_url(endpoints, id, "/version");
    check_modrinth_id(mc_version);
    // Unlike modrinth_project_versions, this sends no loaders filter, so versions for any loader
    // come back.
    auto request = net::Request::get(url).with_query({{"game_versions", json_strings({std::string(mc_version)})}});
    return fetch_json<std::vector<modrinth::Version>>(client, request);
}

// This is the only request here that sets net::large_body_limit on the answer body.
std::vector<modrinth::Version> modrinth_pack_versions_list(const net::HttpClient& client,
                                                           const net::Endpoints& endpoints, std::string_view id,
                                                           StopSignal* stop) {
    // Every version of the pack: a long-lived pack has thousands.
    return fetch_json<std::vector<modrinth::Version>>(
        client,
        net::Request::get(project_url(endpoints, id, "/version")).limit_body(net::large_body_limit).stop_on(stop));
}

std::map<std::string, modrinth::Version> modrinth_version_files(const net::HttpClient& client,
                                                                const net::Endpoints& endpoints,
                                                                const std::vector<std::string>& sha1s,
                                                                StopSignal* stop) {
    // An empty list returns an empty map without contacting the service.
    if (sha1s.empty()) return {};
    json::Value body = json::Value::object();
    body["algorithm"] = "sha1";
    body["hashes"] = sha1s;
    // The body is {"algorithm":"sha1","hashes":[...]}, and the answer maps each known SHA-1 to its
    // version.
    auto request = net::Request::post(endpoints.modrinth_api + "/version_files").json(body).stop_on(stop);
    // The strict reader refuses a key given twice; the service never repeats one.
    return fetch_json<std::map<std::string, modrinth::Version>>(client, request);
}

std::map<std::string, modrinth::Version> modrinth_version_updates(const net::HttpClient& client,
                                                                  const net::Endpoints& endpoints,
                                                                  const std::vector<std::string>& sha1s,
                                                                  std::string_view mc_version, store::Loader loader) {
    if (sha1s.empty()) return {};
    json::Value body = json::Value::object();  // keys in ascending order
    body["algorithm"] = "sha1";
    // Here game_versions and loaders go into the body as real JSON arrays, not as array text in a
    // query.
    body["game_versions"] = json::Value::array({std::string(mc_version)});
    body["hashes"] = sha1s;
    body["loaders"] = modrinth_loader_names(loader);
    auto request = net::Request::post(endpoints.modrinth_api + "/version_files/update").json(body);
    return fetch_json<std::map<std::string, modrinth::Version>>(client, request);
}

// For "1.20.1" and quilt the result is
// [["project_type:mod"],["versions:1.20.1"],["categories:quilt","categories:fabric"]]; for vanilla
// the third group is left out.
std::string mod_search_facets(std::string_view mc_version, store::Loader loader) {
    json::Value groups = json::Value::array();
    groups.push_back(json::Value::array({"project_type:mod"}));
    groups.push_back(json::Value::array({"versions:" + std::string(mc_version)}));
    auto names = modrinth_loader_names(loader);
    if (!names.empty()) {
        json::Value group = json::Value::array();
        for (const auto& n : names) group.push_back("categories:" + n);
        groups.push_back(std::move(group));
    }
    return json::dump_compact(groups);
}

// Takes the first "release" in list order. The returned pointer refers into versions and is valid
// only while that vector is unchanged.
const modrinth::Version* preferred_version(const std::vector<modrinth::Version>& versions) {
    for (const auto& v : versions)
        if (v.version_type == "release") return &v;
    return versions.empty() ? nullptr : &versions.front();
}

// As with preferred_version, the pointer refers into version.files and must not outlive it.
const modrinth::File* primary_file(const modrinth::Version& version) {
    for (const auto& f : version.files)
        if (f.primary) return &f;
    return version.files.empty() ? nullptr : &version.files.front();
}

}  // namespace qm::catalog
