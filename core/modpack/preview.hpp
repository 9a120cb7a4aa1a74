#pragma once
// What a catalogue modpack holds, shown before it is installed: its pack
// archive (the first listed Modrinth version, or the CurseForge file a mod
// install would choose) is fetched into the cache folder, its index read and
// the archive removed again; each pack file or project becomes one entry with
// a title, an icon, a kind and an identity, sorted for display.
//
// Every preview fetches into a cache file of its own, so two previews of one
// pack never share (or remove) each other's file. Nothing else is written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/modrinth.hpp"
#include "core/catalog/search.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/json.hpp"

namespace qm::modpack {

namespace fs = std::filesystem;

// The largest pack previewed, as the catalogue states its size.
inline constexpr std::uint64_t max_preview_pack_bytes = 512ULL << 20;

struct PackEntry {
    std::string title;
    std::optional<std::string> icon;
    std::string kind;  // "mod", "resourcepack", "shader" or "other"
    std::string file;  // the path in a Modrinth index; empty for CurseForge
    std::optional<std::string> project_id;

    bool operator==(const PackEntry&) const = default;
    // {"title","icon","kind","file","project_id"} in this order.
    json::Value to_json() const;
};

// By the path's first component: "mods", "shaderpacks", "resourcepacks" give
// "mod", "shader", "resourcepack"; anything else "other" (exact case).
std::string_view pack_file_kind(std::string_view path);
// The last component without a final ".jar" or ".zip" (exact case).
std::string pack_file_title(std::string_view path);
// By CurseForge class id: 12 "resourcepack", 6552 "shader", 6945 "other",
// any other or none "mod".
std::string_view curseforge_class_kind(std::optional<std::uint32_t> class_id);

// One file of a Modrinth index that the client side takes.
struct IndexFile {
    std::string path;
    std::optional<std::string> sha1;
    bool operator==(const IndexFile&) const = default;
};

// The client's files of "modrinth.index.json" in index order; context
// "invalid modrinth.index.json" on failure.
std::vector<IndexFile> parse_mr_index(std::string_view bytes);
// The project ids of the required files of "manifest.json", ascending and
// without repeats; context "invalid manifest.json" on failure.
std::vector<std::uint32_t> parse_cf_manifest(std::string_view bytes);

// One entry per index file, in index order: the catalogue project's title,
// icon and id when the file's SHA-1 leads to a known version and project,
// else the title from the path and no icon or id.
std::vector<PackEntry> build_pack_entries(const std::vector<IndexFile>& files,
                                          const std::map<std::string, catalog::modrinth::Version>& versions,
                                          const std::map<std::string, catalog::modrinth::Project>& projects);

// Stable, by kind, then by the title in Unicode lower case (bytes compared).
void sort_pack_entries(std::vector<PackEntry>& entries);

// Fetches a pack archive into the cache folder under a name of its own made
// from `name_base` (with a random part) and `extension`; answers its path.
fs::path download_pack_file(const net::HttpClient& http, const fs::path& data, std::string_view name_base,
                            std::string_view extension, const std::string& url, std::uint64_t size,
                            const std::optional<std::string>& sha1);

// The entries of the pack `project` of `source` ("modrinth" or "curseforge";
// anything else fails with "unknown source").
std::vector<PackEntry> modpack_contents(const net::HttpClient& http, const net::Endpoints& endpoints,
                                        const fs::path& data, const catalog::CurseForgeAccess& curseforge,
                                        std::string_view source, std::string_view project);

json::Value to_json(const std::vector<PackEntry>& entries);

}  // namespace qm::modpack
