/*
 * Flattens both catalogues' search hits and version records into the shared SearchItem and
 * VersionItem shapes, and writes those as JSON for the view. search_modpacks strips control
 * characters from the query, asks Modrinth or CurseForge depending on the source, and converts
 * each hit. The two pack-version functions do the same for one project's versions.
 */
#include "core/catalog/search.hpp"

#include <cmath>
#include <limits>

#include "core/store/validators.hpp"

namespace qm::catalog {

json::Value SearchItem::to_json() const {
    json::Value v = json::Value::object();
    v["source"] = source;
    v["id"] = id;
    v["title"] = title;
    v["description"] = description;
    v["icon"] = icon ? json::Value(*icon) : json::Value(nullptr);
    v["downloads"] = downloads;
    v["author"] = author;
    return v;
}

json::Value VersionItem::to_json() const {
    json::Value v = json::Value::object();
    v["id"] = id;
    v["name"] = name;
    v["game_versions"] = game_versions;
    v["loaders"] = loaders;
    return v;
}

// NaN and anything at or below zero give 0. Other values truncate, so 12.9 gives 12 and 1e30 gives
// the maximum.
std::uint64_t saturating_u64(double value) noexcept {
    if (std::isnan(value) || value <= 0) return 0;
    // 2^64 is exactly representable; anything from there on saturates.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

SearchItem hit_to_search_item(const modrinth::Hit& hit) {
    return {"modrinth", hit.project_id, hit.title, hit.description, hit.icon_url, hit.downloads, hit.author};
}

// The author is always empty here and the id becomes decimal text. The icon is the logo's
// thumbnail when a logo exists, with no host check.
SearchItem mod_to_search_item(const curseforge::Mod& mod) {
    std::optional<std::string> icon;
    if (mod.logo) icon = mod.logo->thumbnailUrl;
    return {"curseforge", std::to_string(mod.id), mod.name, mod.summary, icon, saturating_u64(mod.downloadCount), ""};
}

VersionItem version_to_version_item(const modrinth::Version& version) {
    return {version.id, version.version_number, version.game_versions, version.loaders};
}

// Tags that start with a digit, and empty tags, count as game versions; the rest count as loaders.
// So {"1.20.1", "Forge"} splits into {"1.20.1"} and {"Forge"}, each keeping the tags' order.
VersionItem file_info_to_version_item(const curseforge::FileInfo& file) {
    VersionItem item{std::to_string(file.id), file.fileName, {}, {}};
    for (const auto& tag : file.gameVersions) {
        bool is_version = tag.empty() || (tag[0] >= '0' && tag[0] <= '9');
        (is_version ? item.game_versions : item.loaders).push_back(tag);
    }
    return item;
}

std::vector<SearchItem> search_modpacks(const net::HttpClient& http, const net::Endpoints& endpoints,
                                        const CurseForgeAccess& curseforge, std::string_view source,
                                        std::string_view query, std::uint32_t offset) {
    // The query is cleaned with search_query_chars before either catalogue sees it.
    auto cleaned = store::strip_control_chars(query, search_query_chars);
    std::vector<SearchItem> items;
    if (source == "modrinth") {
        auto result =
            modrinth_search(http, endpoints, cleaned, R"([["project_type:modpack"]])", search_page_size, offset);
        for (const auto& hit : result.hits) items.push_back(hit_to_search_item(hit));
    } else if (source == "curseforge") {
        auto cf = curseforge();
        auto result =
            curseforge_search(http, cf, curseforge_class_modpacks, std::nullopt, cleaned, offset, search_page_size);
        for (const auto& mod : result.data) items.push_back(mod_to_search_item(mod));
    } else {
        throw Error("unknown source");
    }
    return items;
}

std::vector<VersionItem> modrinth_pack_versions(const net::HttpClient& http, const net::Endpoints& endpoints,
                                                std::string_view project) {
    std::vector<VersionItem> items;
    for (const auto& v : modrinth_pack_versions_list(http, endpoints, project))
        items.push_back(version_to_version_item(v));
    return items;
}

std::vector<VersionItem> curseforge_pack_versions(const net::HttpClient& http, const CurseForgeAccess& curseforge,
                                                  std::string_view project) {
    // The id is parsed before curseforge() is called, so a malformed id fails without asking for
    // access.
    auto id = parse_u32(project);
    auto cf = curseforge();
    std::vector<VersionItem> items;
    for (const auto& file : curseforge_files(http, cf, id).data) items.push_back(file_info_to_version_item(file));
    return items;
}

}  // namespace qm::catalog
