#pragma once
// The project page of the discover view, for both catalogues in one shape.
// The mapping from the catalogue's raw JSON never fails: what is missing or of
// another type reads as empty. Pictures come only from the catalogue image
// hosts; links only over https and at most 1000 bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/search.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/json.hpp"

namespace qm::catalog {

struct GalleryImage {
    std::string url;
    std::string title;
};

struct DetailsLink {
    std::string label;
    std::string url;
};

struct ProjectDetails {
    std::string source;
    std::string id;
    std::string title;
    std::string summary;
    std::optional<std::string> icon;
    std::string body;
    std::string body_format;  // "markdown" or "html"
    std::uint64_t downloads = 0;
    std::optional<std::uint64_t> followers;
    std::vector<std::string> categories;
    std::vector<std::string> game_versions;  // newest first
    std::vector<std::string> loaders;
    std::vector<GalleryImage> gallery;
    std::vector<DetailsLink> links;
    std::optional<std::string> license;
    std::optional<std::string> updated;
    std::optional<std::string> page_url;
    json::Value to_json() const;
};

// Links longer than this are left out.
inline constexpr std::size_t max_link_bytes = 1000;

bool is_allowed_image_url(std::string_view text, const net::Endpoints& endpoints);
// The text itself when it is an absolute https URL of at most 1000 bytes.
std::optional<std::string> checked_link_url(std::string_view text);
void push_link(std::vector<DetailsLink>& links, std::string_view label, const json::Value& value);
std::optional<GalleryImage> gallery_image(const json::Value& value, const net::Endpoints& endpoints);
std::optional<std::string> json_name(const json::Value& value);
// Newest first by the dotted numbers, stable, without neighbouring repeats.
std::vector<std::string> sort_game_versions(std::vector<std::string> versions);

ProjectDetails modrinth_details(const json::Value& project, const net::Endpoints& endpoints);
ProjectDetails curseforge_details(const json::Value& mod, std::string description, const net::Endpoints& endpoints);

// The page of one project: source "modrinth" (id of letters, digits, "-" and
// "_") or "curseforge" (decimal id; availability is asked first).
ProjectDetails project_details(const net::HttpClient& http, const net::Endpoints& endpoints,
                               const CurseForgeAccess& curseforge, std::string_view source, std::string_view id);

}  // namespace qm::catalog
