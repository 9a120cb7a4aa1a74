/*
 * Fetches the version manifest and the launcher-content patch-notes feed, and turns each into a
 * list for the front end. minecraft_versions passes manifest entries through classify_version and
 * filter_versions_by_type, which keep only the categories the flags allow. version_images parses
 * the feed into patch_notes records, and select_version_images keeps release and snapshot pictures
 * under the images prefix, joined to the content base. The to_json overloads serialise either
 * result, and no state is kept between calls.
 */
#include "core/game/version_list.hpp"

#include <algorithm>
#include <array>

namespace qm::game {
namespace {

// These ids are matched as whole, case-sensitive strings, and only for entries of type snapshot.
constexpr std::array<std::string_view, 9> april_fools_ids = {
    "2.0",           "15w14a", "1.RV-Pre1", "23w13a_or_b", "24w14potato", "20w14infinite", "22w13oneblockatatime",
    "25w14craftmine", "3D Shareware v1.34"};

constexpr std::string_view images_prefix = "/v2/images/";

}  // namespace

json::Value VersionListEntry::to_json() const {
    json::Value v = json::Value::object();
    v["id"] = id;
    v["category"] = category;
    return v;
}

std::optional<std::string_view> classify_version(const ManifestEntry& entry) {
    // Release is tested first, and any type other than release or snapshot (an old alpha, say) is
    // answered with nullopt.
    if (entry.type == "release") return "release";
    if (entry.type != "snapshot") return std::nullopt;
    // The exact list is checked before the substring test, so a listed id counts as aprilfools
    // even if it also contains "combat".
    if (std::find(april_fools_ids.begin(), april_fools_ids.end(), entry.id) != april_fools_ids.end())
        return "aprilfools";
    // This is a case-sensitive substring test anywhere in the id, so an id merely containing
    // "combat" is experimental.
    if (entry.id.find("experimental") != std::string::npos || entry.id.find("combat") != std::string::npos)
        return "experimental";
    return "snapshot";
}

std::vector<VersionListEntry> filter_versions_by_type(const std::vector<ManifestEntry>& entries,
                                                      const VersionFlags& flags) {
    std::vector<VersionListEntry> out;
    for (const auto& entry : entries) {
        auto category = classify_version(entry);
        if (!category) continue;
        // Releases pass regardless of the flags, while every other category needs its own flag;
        // with all flags false only releases remain.
        bool offered = *category == "release" || (*category == "snapshot" && flags.show_snapshots) ||
                       (*category == "experimental" && flags.show_experimental) ||
                       (*category == "aprilfools" && flags.show_april_fools);
        if (offered) out.push_back({entry.id, std::string(*category)});
    }
    return out;
}

namespace patch_notes {

Img Img::from_json(const json::Reader& r) {
    auto obj = r.object("struct Img");
    return {obj.req<std::string>("url")};
}

Entry Entry::from_json(const json::Reader& r) {
    auto obj = r.object("struct Entry");
    // The version and type fields are required, but image falls back to nullopt, so an entry
    // without a picture still parses and is then dropped by select_version_images.
    return {obj.req<std::string>("version"), obj.req<std::string>("type"),
            obj.opt<std::optional<Img>>("image", std::nullopt)};
}

Feed Feed::from_json(const json::Reader& r) {
    auto obj = r.object("struct Feed");
    return {obj.req<std::vector<Entry>>("entries")};
}

}  // namespace patch_notes

std::vector<VersionImage> select_version_images(const std::vector<patch_notes::Entry>& entries,
                                                std::string_view content_base) {
    std::vector<VersionImage> out;
    for (const auto& entry : entries) {
        if (entry.type != "release" && entry.type != "snapshot") continue;
        if (!entry.image) continue;
        const std::string& url = entry.image->url;
        // Any ".." in the url drops the entry, even inside a file name, so no path that steps back
        // above the images folder is joined.
        if (!url.starts_with(images_prefix) || url.find("..") != std::string::npos) continue;
        out.emplace_back(entry.version, std::string(content_base) + url);
    }
    return out;
}

std::vector<VersionListEntry> minecraft_versions(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                 const std::function<VersionFlags()>& read_flags) {
    auto response = client.send(net::Request::get(endpoints.version_manifest).limit_body(net::large_body_limit));
    // The status is checked before the body is parsed.
    response.error_for_status();
    Manifest manifest = parse_version_manifest(response.text());
    return filter_versions_by_type(manifest.versions, read_flags());
}

std::vector<VersionImage> version_images(const net::HttpClient& client, const net::Endpoints& endpoints) {
    auto response = client.send(
        net::Request::get(endpoints.launcher_content + "/v2/javaPatchNotes.json").limit_body(net::large_body_limit));
    response.error_for_status();
    auto feed = json::read<patch_notes::Feed>(response.text());
    return select_version_images(feed.entries, endpoints.launcher_content);
}

json::Value to_json(const std::vector<VersionListEntry>& list) { return json::array_of(list); }

json::Value to_json(const std::vector<VersionImage>& images) {
    json::Value out = json::Value::array();
    // Each pair becomes a two-element array [version, url], not an object like VersionListEntry.
    for (const auto& [version, url] : images) out.push_back(json::Value::array({version, url}));
    return out;
}

}  // namespace qm::game
