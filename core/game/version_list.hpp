#pragma once
// The list of installable Minecraft versions, grouped into releases,
// snapshots, experimental and April-fools versions, and the version pictures
// of the launcher-content feed. Both documents are fetched anew on every call;
// nothing is written.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/game/version_json.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/json.hpp"

namespace qm::game {

// One offered version: {"id", "category"} in this order; the category is
// "release", "snapshot", "experimental" or "aprilfools".
struct VersionListEntry {
    std::string id;
    std::string category;
    json::Value to_json() const;
};

// Which groups besides the releases are offered (the settings' show_* flags).
struct VersionFlags {
    bool show_snapshots = false;
    bool show_experimental = false;
    bool show_april_fools = false;
};

// The category of a manifest entry, or nullopt for a type that is never
// offered (old alpha and beta versions).
std::optional<std::string_view> classify_version(const ManifestEntry& entry);

// The offered entries, in manifest order.
std::vector<VersionListEntry> filter_versions_by_type(const std::vector<ManifestEntry>& entries,
                                                      const VersionFlags& flags);

// The launcher-content feed of patch notes, as far as the pictures need it.
namespace patch_notes {

struct Img {
    std::string url;  // a path on the launcher-content service
    static Img from_json(const json::Reader& r);
};

struct Entry {
    std::string version;
    std::string type;
    std::optional<Img> image;  // missing or null: no picture
    static Entry from_json(const json::Reader& r);
};

struct Feed {
    std::vector<Entry> entries;
    static Feed from_json(const json::Reader& r);
};

}  // namespace patch_notes

// (version, picture address) of every release or snapshot entry whose picture
// lies below "/v2/images/" without "..", in feed order; `content_base` is the
// launcher-content service's scheme and host.
using VersionImage = std::pair<std::string, std::string>;
std::vector<VersionImage> select_version_images(const std::vector<patch_notes::Entry>& entries,
                                                std::string_view content_base);

// The command bodies. `read_flags` is called only after the manifest has
// arrived, so the settings are locked only while the flags are read.
std::vector<VersionListEntry> minecraft_versions(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                 const std::function<VersionFlags()>& read_flags);
std::vector<VersionImage> version_images(const net::HttpClient& client, const net::Endpoints& endpoints);

// The answers as the front end reads them.
json::Value to_json(const std::vector<VersionListEntry>& list);
json::Value to_json(const std::vector<VersionImage>& images);

}  // namespace qm::game
