#pragma once
// The Modrinth catalogue, API version 2, without an account or key. Stateless:
// every call sends its request(s) on the shared client and answers records or
// the client's error text unchanged. No cache, no retry.
//
// Every id, slug or Minecraft version from outside passes check_modrinth_id
// before it enters a path, a filter or a facet.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/instance.hpp"
#include "core/store/json.hpp"

namespace qm::catalog {

namespace modrinth {

struct Hit {
    std::string project_id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> icon_url;
    std::uint64_t downloads = 0;
    std::string author;
    std::vector<std::string> categories;
    static Hit from_json(const json::Reader& r);
};

struct SearchResult {
    std::vector<Hit> hits;
    std::uint64_t total_hits = 0;
    static SearchResult from_json(const json::Reader& r);
};

struct Project {
    std::string id;
    std::string title;
    std::optional<std::string> icon_url;
    static Project from_json(const json::Reader& r);
};

struct Hashes {
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
    static Hashes from_json(const json::Reader& r);
};

struct File {
    std::string url;
    std::string filename;
    bool primary = false;
    std::uint64_t size = 0;
    Hashes hashes;
    static File from_json(const json::Reader& r);
};

struct Dependency {
    std::optional<std::string> project_id;
    std::string dependency_type;
    static Dependency from_json(const json::Reader& r);
};

struct Version {
    std::string id;
    std::string project_id;
    std::string name;
    std::string version_number;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    std::vector<File> files;
    std::string date_published;
    std::string version_type;
    std::vector<Dependency> dependencies;
    static Version from_json(const json::Reader& r);
};

}  // namespace modrinth

// At most this many ids go into one "/projects" request.
inline constexpr std::size_t modrinth_projects_chunk = 100;

// Accepts 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", except the
// path segments "." and ".."; fails with "invalid id" otherwise.
void check_modrinth_id(std::string_view text);

// The text as one URL path segment: every byte but ASCII letters, digits and
// "-._~" percent-encoded.
std::string encode_path_segment(std::string_view text);

// The Modrinth loader names of an instance's loader, in order (none for vanilla).
std::vector<std::string> modrinth_loader_names(store::Loader loader);

modrinth::SearchResult modrinth_search(const net::HttpClient& client, const net::Endpoints& endpoints,
                                       std::string_view query, std::string_view facets, std::uint32_t page_size,
                                       std::uint32_t offset);
modrinth::Project modrinth_project(const net::HttpClient& client, const net::Endpoints& endpoints, std::string_view id);
// One request per chunk of 100 ids, in order; no request for an empty list.
// A notified `stop` aborts the request.
std::vector<modrinth::Project> modrinth_projects(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                 const std::vector<std::string>& ids, StopSignal* stop = nullptr);
// The versions for one Minecraft version and loader.
std::vector<modrinth::Version> modrinth_project_versions(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                         std::string_view id, std::string_view mc_version,
                                                         store::Loader loader);
// The versions for one Minecraft version, any loader (packs of every kind).
std::vector<modrinth::Version> modrinth_game_versions(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                      std::string_view id, std::string_view mc_version);
// Every version of a project, unfiltered. A notified `stop` aborts the request.
std::vector<modrinth::Version> modrinth_pack_versions_list(const net::HttpClient& client,
                                                           const net::Endpoints& endpoints, std::string_view id,
                                                           StopSignal* stop = nullptr);
// SHA-1 to version; hashes the service does not know are absent. No request
// for none. A notified `stop` aborts the request.
std::map<std::string, modrinth::Version> modrinth_version_files(const net::HttpClient& client,
                                                                const net::Endpoints& endpoints,
                                                                const std::vector<std::string>& sha1s,
                                                                StopSignal* stop = nullptr);

// SHA-1 to the version the service offers in place of that file for the
// loaders and Minecraft version (POST "/version_files/update"); files without
// one are absent. One request; no request for none. The caller has checked
// the version.
std::map<std::string, modrinth::Version> modrinth_version_updates(const net::HttpClient& client,
                                                                  const net::Endpoints& endpoints,
                                                                  const std::vector<std::string>& sha1s,
                                                                  std::string_view mc_version, store::Loader loader);

// [["project_type:mod"],["versions:<mc>"]] plus a group of "categories:<loader>"
// when the loader has names. The caller has checked the version.
std::string mod_search_facets(std::string_view mc_version, store::Loader loader);

// The first "release", else the first version; none for an empty list.
const modrinth::Version* preferred_version(const std::vector<modrinth::Version>& versions);
// The first primary file, else the first file; none without files.
const modrinth::File* primary_file(const modrinth::Version& version);

}  // namespace qm::catalog
