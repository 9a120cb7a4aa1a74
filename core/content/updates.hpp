#pragma once
// Mod updates: every installed jar is looked up at Modrinth by its SHA-1 for a
// newer release under the instance's loader and Minecraft version; an update
// replaces the jar by the new file, keeping its disabled state, its index
// entry and its group. Mods that came from CurseForge are never checked.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/modrinth.hpp"
#include "core/content/mods.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/instance.hpp"

namespace qm::content {

namespace fs = std::filesystem;

// Hashes per "/version_files/update" request.
inline constexpr std::size_t update_lookup_chunk = 200;

struct UpdateCandidate {
    ModListEntry mod;  // as the listing gave it
    std::string sha1;  // of the installed jar
    catalog::modrinth::Version version;
};

struct ModUpdate {
    std::string file;
    std::optional<std::string> title;
    std::string version;
    json::Value to_json() const;
};

// The file that would replace a jar of that SHA-1: the primary file of a
// "release", a plain jar name without ".disabled", from an allowed host, at
// most 256 MiB, with a SHA-1 other than the jar's own. Nullptr otherwise.
const catalog::modrinth::File* pick_update_file(std::string_view sha1, const catalog::modrinth::Version& version,
                                                const net::Endpoints& endpoints);

// The mods with an update, sorted by the lower-cased content key. Vanilla
// instances have none (nothing is scanned); jars above 256 MiB and mods from
// CurseForge are not checked; an unreadable jar is left out.
std::vector<UpdateCandidate> check_updates_by_hash(const fs::path& root, const net::HttpClient& http,
                                                   const net::Endpoints& endpoints, const store::Instance& instance);

std::vector<ModUpdate> check_mod_updates(const fs::path& root, const net::HttpClient& http,
                                         const net::Endpoints& endpoints, std::string_view id);

// Updates the named mods that still have an update, in the order of the check,
// and answers their display names. Each new file is downloaded to a temporary
// of its own and verified by its SHA-1 before it takes the mod's place (under
// the disabled name for a disabled mod). The index and group moves of the
// mods already updated are written also when a later one fails; "update no
// longer applies" when a named mod's jar changed meanwhile.
std::vector<std::string> update_mods(const fs::path& root, const net::HttpClient& http, const net::Endpoints& endpoints,
                                     std::string_view id, const std::vector<std::string>& files);

json::Value to_json(const std::vector<ModUpdate>& updates);

}  // namespace qm::content
