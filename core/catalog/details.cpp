/*
 * Turns one project's raw catalogue JSON into the shared ProjectDetails page and then back into
 * JSON for the view. project_details picks the catalogue, fetches the record and hands it to
 * modrinth_details or curseforge_details. Both read each field through member and text, so a
 * missing or wrongly typed value becomes empty, none or zero instead of failing. Images must pass
 * the endpoints' host check, links must pass checked_link_url, and game versions go through
 * sort_game_versions. to_json then writes every field, with absent optionals as JSON null.
 */
#include "core/catalog/details.hpp"

#include <algorithm>
#include <iostream>

#include "core/catalog/answer.hpp"
#include "core/net/url.hpp"
#include "core/store/validators.hpp"

namespace qm::catalog {
namespace {

// member returns this shared null by reference for absent keys, so the reference stays valid after
// the call; a local null would dangle.
const json::Value null_value = nullptr;

// The member `key` of an object, or null.
const json::Value& member(const json::Value& v, std::string_view key) {
    // A non-object input such as an array, a string or null has no members, so chained lookups
    // like member(member(m, "logo"), "thumbnailUrl") stay null all the way down.
    if (!v.is_object()) return null_value;
    auto it = v.find(key);
    return it == v.end() ? null_value : *it;
}

// Only a JSON string counts; a number such as 42 gives none rather than "42".
std::optional<std::string> text_or_null(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::string text(const json::Value& v) {
    return text_or_null(v).value_or("");
}

// Non-string items are skipped, so ["a", 1, "b"] gives {"a", "b"}; a non-array gives an empty
// list.
std::vector<std::string> strings(const json::Value& v) {
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& item : v)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// A URL that fails the endpoints' image host check is dropped as if it were absent.
std::optional<std::string> image(const json::Value& v, const net::Endpoints& endpoints) {
    if (v.is_string() && is_allowed_image_url(v.get_ref<const std::string&>(), endpoints)) return v.get<std::string>();
    return std::nullopt;
}

// Entries that gallery_image rejects are left out, and the rest keep their order.
std::vector<GalleryImage> gallery(const json::Value& v, const net::Endpoints& endpoints) {
    std::vector<GalleryImage> out;
    if (v.is_array())
        for (const auto& item : v)
            if (auto img = gallery_image(item, endpoints)) out.push_back(std::move(*img));
    return out;
}

// A piece of a version text as a number; 0 when it is none.
std::uint32_t version_piece(std::string_view piece) {
    try {
        return parse_u32(piece);
    } catch (const Error&) {
        return 0;  // letters, signs and empty pieces sort as 0 by design
    }
}

// Splits at every dot into one number per piece: "1.20.1" gives {1, 20, 1}, "1..2" gives {1, 0,
// 2}, and a text without dots gives a single piece.
std::vector<std::uint32_t> version_key(std::string_view text) {
    std::vector<std::uint32_t> key;
    for (std::size_t start = 0;;) {
        auto dot = text.find('.', start);
        // With npos as the count, substr takes the rest of the text, which is how the last piece
        // is read.
        key.push_back(version_piece(text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
        if (dot == std::string_view::npos) return key;
        start = dot + 1;
    }
}

// The loader name of a catalogue "modLoader" number, none for other numbers.
std::optional<std::string_view> loader_of_type(std::uint64_t type) {
    // Vanilla is not among the candidates, so only these four loaders can be named; a type that
    // none of them maps to gives none.
    for (auto loader : {store::Loader::forge, store::Loader::fabric, store::Loader::quilt, store::Loader::neoforge})
        if (curseforge_loader_type(loader) == type) return store::loader_name(loader);
    return std::nullopt;
}

}  // namespace

// The keys are what the view reads. Absent optionals and followers become null, and gallery and
// links become arrays of small objects, which are empty when there are none.
json::Value ProjectDetails::to_json() const {
    auto optional = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
    json::Value v = json::Value::object();
    v["source"] = source;
    v["id"] = id;
    v["title"] = title;
    v["summary"] = summary;
    v["icon"] = optional(icon);
    v["body"] = body;
    v["body_format"] = body_format;
    v["downloads"] = downloads;
    v["followers"] = followers ? json::Value(*followers) : json::Value(nullptr);
    v["categories"] = categories;
    v["game_versions"] = game_versions;
    v["loaders"] = loaders;
    v["gallery"] = json::Value::array();
    for (const auto& g : gallery) v["gallery"].push_back(json::Value{{"url", g.url}, {"title", g.title}});
    v["links"] = json::Value::array();
    for (const auto& l : links) v["links"].push_back(json::Value{{"label", l.label}, {"url", l.url}});
    v["license"] = optional(license);
    v["updated"] = optional(updated);
    v["page_url"] = optional(page_url);
    return v;
}

// Only whether net::allowed_image_url gives a value matters here; the value itself is discarded.
bool is_allowed_image_url(std::string_view text, const net::Endpoints& endpoints) {
    return net::allowed_image_url(text, endpoints).has_value();
}

// The length check runs first, so oversized text is never parsed. On success the original text is
// returned unchanged, not a re-serialised form of the parsed URL.
std::optional<std::string> checked_link_url(std::string_view text) {
    if (text.size() > max_link_bytes) return std::nullopt;
    auto url = net::Url::parse(text);
    if (!url || !url->is_https()) return std::nullopt;
    return std::string(text);
}

// A non-string value or a rejected URL adds nothing. Labels may repeat, as with several donation
// links.
void push_link(std::vector<DetailsLink>& links, std::string_view label, const json::Value& value) {
    if (!value.is_string()) return;
    if (auto url = checked_link_url(value.get_ref<const std::string&>()))
        links.push_back({std::string(label), std::move(*url)});
}

// The title defaults to empty, but a missing or disallowed url drops the whole image.
std::optional<GalleryImage> gallery_image(const json::Value& value, const net::Endpoints& endpoints) {
    auto url = image(member(value, "url"), endpoints);
    if (!url) return std::nullopt;
    return GalleryImage{std::move(*url), text(member(value, "title"))};
}

std::optional<std::string> json_name(const json::Value& value) {
    return text_or_null(member(value, "name"));
}

std::vector<std::string> sort_game_versions(std::vector<std::string> versions) {
    std::vector<std::pair<std::vector<std::uint32_t>, std::string>> keyed;
    keyed.reserve(versions.size());
    // The key is computed from the string before it is moved out, because emplace_back evaluates
    // both arguments before it constructs the pair.
    for (auto& v : versions) keyed.emplace_back(version_key(v), std::move(v));
    // The operands are swapped, so the order is descending: "1.20", "1.19", "1.20.1" become
    // "1.20.1", "1.20", "1.19", because {1, 20} is a prefix of {1, 20, 1} and so sorts after it.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Larger first; where one key begins the other, the longer one first.
        return std::lexicographical_compare(b.first.begin(), b.first.end(), a.first.begin(), a.first.end());
    });
    std::vector<std::string> out;
    // Only equal neighbouring texts are merged. Two spellings with the same key, such as "1.20"
    // and "01.20", both stay.
    for (auto& [key, text] : keyed)
        if (out.empty() || out.back() != text) out.push_back(std::move(text));
    return out;
}

// Modrinth's description becomes the summary and the body is always markdown. Downloads and
// followers are taken only when they are unsigned integers; otherwise they stay 0 or none.
ProjectDetails modrinth_details(const json::Value& p, const net::Endpoints& endpoints) {
    ProjectDetails d;
    d.source = "modrinth";
    d.id = text(member(p, "id"));
    d.title = text(member(p, "title"));
    d.summary = text(member(p, "description"));
    d.icon = image(member(p, "icon_url"), endpoints);
    d.body = text(member(p, "body"));
    d.body_format = "markdown";
    if (const auto& n = member(p, "downloads"); n.is_number_unsigned()) d.downloads = n.get<std::uint64_t>();
    if (const auto& n = member(p, "followers"); n.is_number_unsigned()) d.followers = n.get<std::uint64_t>();
    d.categories = strings(member(p, "categories"));
    d.game_versions = sort_game_versions(strings(member(p, "game_versions")));
    d.loaders = strings(member(p, "loaders"));
    d.gallery = gallery(member(p, "gallery"), endpoints);
    push_link(d.links, "Fehler melden", member(p, "issues_url"));
    push_link(d.links, "Quellcode", member(p, "source_url"));
    push_link(d.links, "Wiki", member(p, "wiki_url"));
    push_link(d.links, "Discord", member(p, "discord_url"));
    // Each donation entry whose url passes adds one link under the same label, in the given order.
    if (const auto& donations = member(p, "donation_urls"); donations.is_array())
        for (const auto& entry : donations) push_link(d.links, "Spenden", member(entry, "url"));
    d.license = json_name(member(p, "license"));
    d.updated = text_or_null(member(p, "updated"));

    // A missing project_type falls back to "modpack". The dot checks are needed because
    // encode_path_segment keeps ".", so a lone "." or ".." would survive encoding as a dot
    // segment.
    auto slug = text(member(p, "slug"));
    auto type = text_or_null(member(p, "project_type")).value_or("modpack");
    // Both are the catalogue's words: encoded, so they stay one path segment each.
    if (!slug.empty() && slug != "." && slug != ".." && type != "." && type != "..")
        d.page_url = checked_link_url(endpoints.modrinth_site + "/" + encode_path_segment(type) + "/" +
                                      encode_path_segment(slug));
    return d;
}

ProjectDetails curseforge_details(const json::Value& m, std::string description, const net::Endpoints& endpoints) {
    ProjectDetails d;
    d.source = "curseforge";
    // A missing or non-integer id leaves d.id empty; otherwise it becomes decimal text.
    if (const auto& id = member(m, "id"); id.is_number_unsigned()) d.id = std::to_string(id.get<std::uint64_t>());
    d.title = text(member(m, "name"));
    d.summary = text(member(m, "summary"));
    d.icon = image(member(member(m, "logo"), "thumbnailUrl"), endpoints);
    d.body = std::move(description);
    d.body_format = "html";
    // downloadCount may be any JSON number and is saturated, so 2.5 gives 2 and -1 gives 0.
    if (const auto& n = member(m, "downloadCount"); n.is_number()) d.downloads = saturating_u64(n.get<double>());
    if (const auto& cats = member(m, "categories"); cats.is_array())
        for (const auto& c : cats)
            if (auto name = json_name(c)) d.categories.push_back(std::move(*name));

    std::vector<std::string> versions;
    // An entry adds its game version only when the text starts with a digit; repeats are left for
    // sort_game_versions. Loaders are collected without repeats in first-seen order, so types for
    // forge, fabric, forge give {"forge", "fabric"}.
    if (const auto& indexes = member(m, "latestFilesIndexes"); indexes.is_array()) {
        for (const auto& entry : indexes) {
            auto v = text(member(entry, "gameVersion"));
            if (!v.empty() && v[0] >= '0' && v[0] <= '9') versions.push_back(std::move(v));
            const auto& loader = member(entry, "modLoader");
            if (!loader.is_number_unsigned()) continue;
            auto name = loader_of_type(loader.get<std::uint64_t>());
            if (!name) continue;
            if (std::find(d.loaders.begin(), d.loaders.end(), *name) == d.loaders.end()) d.loaders.emplace_back(*name);
        }
    }
    d.game_versions = sort_game_versions(std::move(versions));
    d.gallery = gallery(member(m, "screenshots"), endpoints);
    const auto& links = member(m, "links");
    push_link(d.links, "Fehler melden", member(links, "issuesUrl"));
    push_link(d.links, "Quellcode", member(links, "sourceUrl"));
    push_link(d.links, "Wiki", member(links, "wikiUrl"));
    // followers and license are never set on this path, so they stay none.
    d.updated = text_or_null(member(m, "dateModified"));
    // The page URL is the site URL exactly as given, kept only when it passes the https and length
    // check.
    if (const auto& site = member(links, "websiteUrl"); site.is_string())
        d.page_url = checked_link_url(site.get_ref<const std::string&>());
    return d;
}

// Only "modrinth" and "curseforge" are accepted; any other source throws before a request is sent.
ProjectDetails project_details(const net::HttpClient& http, const net::Endpoints& endpoints,
                               const CurseForgeAccess& curseforge, std::string_view source, std::string_view id) {
    if (source == "modrinth") {
        // Letters, digits, "-" and "_" only: no "." on this path.
        if (!store::is_valid_id(id)) throw Error("invalid id");
        auto url = endpoints.modrinth_api + "/project/" + encode_path_segment(id);
        return modrinth_details(fetch_json<json::Value>(http, net::Request::get(url)), endpoints);
    }
    if (source != "curseforge") throw Error("unknown source");
    auto cf = curseforge();
    // The number is printed back, so only decimal digits reach the path. An id that parse_u32
    // rejects fails here, after curseforge() but before any request.
    auto number = std::to_string(parse_u32(id));
    // A failure fetching the mod propagates. The description request is sent only after the mod
    // has arrived, and only its failure is tolerated.
    auto mod = curseforge_get(http, cf, "/mods/" + number);
    std::string description;
    try {
        description = text(member(curseforge_get(http, cf, "/mods/" + number + "/description"), "data"));
    } catch (const Error& e) {
        // The page is shown without its long text.
        std::cerr << "project details: description: " << e.chain() << '\n';
    }
    // The record sits under "data"; when it is absent, member yields null and every field reads as
    // empty.
    return curseforge_details(member(mod, "data"), std::move(description), endpoints);
}

}  // namespace qm::catalog
