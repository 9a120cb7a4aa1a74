#pragma once
// Finding and installing content from the catalogues: mods from Modrinth or
// CurseForge with their required dependencies, and resource, shader and data
// packs from Modrinth. Every file comes through the verified download, only
// from the allowed download hosts and within its size limit; every installed
// file is recorded in the instance's mod index.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/curseforge.hpp"
#include "core/catalog/search.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/json.hpp"

namespace qm::content {

namespace fs = std::filesystem;

// What the catalogue commands need: the shared client, the endpoints and the
// CurseForge client of the moment (which fails when CurseForge is off).
struct Catalogs {
    const net::HttpClient& http;
    const net::Endpoints& endpoints;
    catalog::CurseForgeAccess curseforge;
};

inline constexpr std::size_t max_installed_projects = 30;
inline constexpr std::uint8_t max_dependency_depth = 3;
inline constexpr std::uint64_t max_mod_file_bytes = 256ULL << 20;
inline constexpr std::uint64_t max_pack_file_bytes = 1ULL << 30;

struct InstallResult {
    std::vector<std::string> installed;  // titles, the chosen project first
    std::vector<std::string> manual;     // CurseForge titles to fetch by hand
    json::Value to_json() const;
};

struct DependencyEntry {
    std::string id;  // Modrinth project id, or the CurseForge mod id in decimal
    std::string title;
    std::optional<std::string> icon;
    bool installed = false;
    json::Value to_json() const;
};

// Among the release files (type 1) the one with the highest id, else the file
// with the highest id; of equal ids the later one. None for no files.
const catalog::curseforge::FileInfo* pick_curseforge_file(const std::vector<catalog::curseforge::FileInfo>& files);
// The first SHA-1 (algo 1) of a file.
std::optional<std::string> curseforge_file_sha1(const catalog::curseforge::FileInfo& file);

// One page of 20 mods for the instance's loader and Minecraft version; source
// "modrinth" or "curseforge". Vanilla instances are refused first.
std::vector<catalog::SearchItem> search_mods(const fs::path& root, const Catalogs& cat, std::string_view id,
                                             std::string_view query, std::uint32_t offset, std::string_view source);

// The required dependencies (three levels deep, at most 30) of the version
// install_mod would pick, each project once.
std::vector<DependencyEntry> mod_dependencies(const fs::path& root, const Catalogs& cat, std::string_view id,
                                              std::string_view project, std::string_view source);

// Installs the chosen project and, with `deps`, its required dependencies,
// one after another; projects already in the index are skipped. The entries
// of the files installed are recorded also when the walk fails part way.
InstallResult install_mod(const fs::path& root, const Catalogs& cat, std::string_view id, std::string_view project,
                          std::string_view source, bool deps);

// One page of 20 Modrinth projects of a kind ("mod", "resourcepack",
// "shader", "datapack") for the instance's Minecraft version.
std::vector<catalog::SearchItem> search_content(const fs::path& root, const Catalogs& cat, std::string_view id,
                                                std::string_view kind, std::string_view query, std::uint32_t offset);

// Installs the preferred Modrinth version of a pack project into its kind's
// folder (a data pack into `world`). A resource or shader pack whose project
// is already recorded installs nothing.
InstallResult install_content(const fs::path& root, const Catalogs& cat, std::string_view id, std::string_view kind,
                              std::string_view project, const std::optional<std::string>& world);

}  // namespace qm::content
