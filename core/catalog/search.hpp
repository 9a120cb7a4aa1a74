#pragma once
// The discover view's modpack search and pack version lists, and the records
// the front end receives for search results and installable versions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/curseforge.hpp"
#include "core/catalog/modrinth.hpp"

namespace qm::catalog {

struct SearchItem {
    std::string source;  // "modrinth" or "curseforge"
    std::string id;
    std::string title;
    std::string description;
    std::optional<std::string> icon;
    std::uint64_t downloads = 0;
    std::string author;  // empty for CurseForge
    json::Value to_json() const;
};

struct VersionItem {
    std::string id;  // what the pack installation takes as its version
    std::string name;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    json::Value to_json() const;
};

template <class T>
json::Value to_json(const std::vector<T>& items) {
    return json::array_of(items);
}

// Results of one search page.
inline constexpr std::uint32_t search_page_size = 20;
// Search texts are cut to this many characters.
inline constexpr std::size_t search_query_chars = 100;

SearchItem hit_to_search_item(const modrinth::Hit& hit);
SearchItem mod_to_search_item(const curseforge::Mod& mod);
VersionItem version_to_version_item(const modrinth::Version& version);
VersionItem file_info_to_version_item(const curseforge::FileInfo& file);

// A JSON number as an unsigned 64-bit count: the fraction cut, a negative
// value or NaN 0, anything too large the largest value.
std::uint64_t saturating_u64(double value) noexcept;

// Makes the CurseForge client (under the settings lock) or fails with
// "CurseForge is switched off (Options)"; called only on the CurseForge paths.
using CurseForgeAccess = std::function<CurseForgeClient()>;

std::vector<SearchItem> search_modpacks(const net::HttpClient& http, const net::Endpoints& endpoints,
                                        const CurseForgeAccess& curseforge, std::string_view source,
                                        std::string_view query, std::uint32_t offset);
std::vector<VersionItem> modrinth_pack_versions(const net::HttpClient& http, const net::Endpoints& endpoints,
                                                std::string_view project);
// The project number is read before CurseForge's availability is asked.
std::vector<VersionItem> curseforge_pack_versions(const net::HttpClient& http, const CurseForgeAccess& curseforge,
                                                  std::string_view project);

}  // namespace qm::catalog
