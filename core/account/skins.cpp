/*
 * Caches each account's skin picture and arm-model flag on disk, taking them from the session
 * service profile and then the texture host. fetch_skin drives the path: a fresh picture with
 * readable meta is answered from disk; otherwise the profile's base64 textures property is decoded
 * by parse_skin_textures, texture_url ties the skin address to the configured texture host, and
 * the download must pass is_valid_skin_png before the picture and then the meta are written.
 * read_skin_meta and read_cached_skin only read what fetch_skin left, and every account file name
 * goes through the uuid check so it stays inside the skins folder.
 */
#include "core/account/skins.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <curl/curl.h>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/net/url.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"

namespace qm::account {
namespace {

// The freshness window that is_skin_fresh compares a picture's age against.
constexpr std::chrono::seconds fresh_for{6 * 3600};
// Caps both a downloaded picture and a cached one before it is read whole.
constexpr std::size_t max_skin_bytes = 65536;

// The account uuid without "-", when it makes a safe file name.
std::optional<std::string> file_id(std::string_view uuid) {
    // Only the count after dropping "-" matters, so a uuid with dashes anywhere still passes; the
    // character set keeps "/" and "." out of the file name.
    std::string id;
    for (char c : uuid)
        if (c != '-') id += c;
    if (id.size() != 32) return std::nullopt;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return std::nullopt;
    }
    return id;
}

// fetch_skin passes an already stripped id back through skin_path, which accepts it again because
// it holds no "-".
std::string checked_id(std::string_view uuid) {
    auto id = file_id(uuid);
    if (!id) throw Error("bad uuid");
    return *id;
}

// The caller must ensure at + 4 <= size; is_valid_skin_png reads offsets up to 24 only after
// checking the size is at least 33.
std::uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = at; i < at + 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    return n;
}

// The lenient base64 of the profile's textures value: both alphabets, "="
// skipped anywhere, leftover bits dropped; any other character refuses.
std::optional<std::string> decode_base64_lenient(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') continue;
        else return std::nullopt;
        // Only the low held bits are read, so high bits shifted out of the 32-bit word are lost
        // harmlessly. Example "TWE=": T, W give 12 bits and emit 'M'; E brings 10 bits and emits
        // 'a'; the last 2 bits and "=" are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

// A part of a parsed URL as curl writes it, or empty when it has none.
std::string url_part(const net::Url& url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    // curl allocates the text, which must go back through curl_free; an absent part and a failed
    // lookup both give the empty string, so they compare equal.
    if (curl_url_get(static_cast<CURLU*>(url.handle()), part, &text, flags) != CURLUE_OK || !text) return {};
    std::string out = text;
    curl_free(text);
    return out;
}

// Gives nullptr for non-objects too, so the chained lookups below need no separate type checks.
const json::Value* member(const json::Value& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace

SkinInfo SkinInfo::from_json(const json::Reader& r) { return {r.object("struct SkinInfo").req<bool>("slim")}; }

fs::path skins_dir(const fs::path& data_dir) { return store::cache_dir(data_dir) / "skins"; }

fs::path skin_path(const fs::path& data_dir, std::string_view uuid) {
    return skins_dir(data_dir) / (checked_id(uuid) + ".png");
}

fs::path skin_meta_path(const fs::path& data_dir, std::string_view uuid) {
    return skins_dir(data_dir) / (checked_id(uuid) + ".json");
}

bool is_skin_fresh(const fs::path& path) noexcept {
    std::error_code ec;
    auto modified = fs::last_write_time(path, ec);
    if (ec) return false;
    auto age = fs::file_time_type::clock::now() - modified;
    // A modification time in the future counts as stale rather than fresh.
    return age >= fs::file_time_type::duration::zero() && age < fresh_for;
}

bool is_valid_skin_png(std::string_view bytes) noexcept {
    // The signature is the 8-byte PNG header; 33 is that plus the whole first chunk (4 length, 4
    // type, 13 IHDR data, 4 CRC), so width at 16 and height at 20 are in range.
    static constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};
    if (bytes.size() < 33 || bytes.size() > max_skin_bytes) return false;
    if (bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR") return false;
    auto height = big_endian_at(bytes, 20);
    return big_endian_at(bytes, 16) == 64 && (height == 32 || height == 64);
}

std::optional<SkinTextures> parse_skin_textures(const json::Value& profile) {
    const json::Value* properties = member(profile, "properties");
    if (!properties || !properties->is_array()) return std::nullopt;
    const json::Value* value = nullptr;
    // The first property named "textures" is used; later ones are ignored.
    for (const auto& p : *properties) {
        const json::Value* name = member(p, "name");
        if (name && name->is_string() && name->get_ref<const std::string&>() == "textures") {
            value = member(p, "value");
            break;
        }
    }
    if (!value || !value->is_string()) return std::nullopt;
    auto decoded = decode_base64_lenient(value->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;

    // Held in an optional because the document can only be built inside the try.
    std::optional<json::Document> doc;
    try {
        doc.emplace(json::Document::parse(*decoded));
    } catch (const Error&) {
        return std::nullopt;  // an undecodable value is a profile without a skin
    }
    const json::Value* textures = member(doc->value(), "textures");
    const json::Value* skin = textures ? member(*textures, "SKIN") : nullptr;
    const json::Value* url = skin ? member(*skin, "url") : nullptr;
    if (!url || !url->is_string()) return std::nullopt;
    const json::Value* metadata = member(*skin, "metadata");
    const json::Value* model = metadata ? member(*metadata, "model") : nullptr;
    // A missing or non-string model means the classic arms, false.
    return SkinTextures{url->get<std::string>(), model && model->is_string() && *model == "slim"};
}

std::optional<std::string> texture_url(std::string_view address, const net::Endpoints& endpoints) {
    auto url = net::Url::parse(address);
    auto base = net::Url::parse(endpoints.textures);
    if (!url || !base) return std::nullopt;
    if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
    if (url->host() != base->host()) return std::nullopt;
    // The texture host has no port of its own in the real world; a test
    // server's base carries one, and the address must name exactly that.
    std::string port = url_part(*url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    // Both sides without a port give "" and match; a port on only one side refuses.
    if (port != url_part(*base, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) return std::nullopt;
    std::string path = url_part(*url, CURLUPART_PATH);
    std::string base_path = url_part(*base, CURLUPART_PATH);
    // A base path of "/" accepts any path; a base path "/a" accepts "/a/x.png" but not "/ab.png".
    if (base_path != "/" && !path.starts_with(base_path + "/")) return std::nullopt;
    // Rebuilt from the base host and the path alone, so an http address comes out as https and any
    // query or fragment is dropped.
    return "https://" + base->host() + (port.empty() ? "" : ":" + port) + path;
}

std::optional<bool> fetch_skin(const fs::path& data_dir, const net::HttpClient& http,
                               const net::Endpoints& endpoints, std::string_view uuid) {
    std::string id = checked_id(uuid);
    fs::path picture = skin_path(data_dir, id);
    fs::path meta = skin_meta_path(data_dir, id);
    // A missing or unreadable meta file falls through to a full refetch even when the picture is
    // fresh.
    if (is_skin_fresh(picture))
        if (auto slim = read_skin_meta(data_dir, id)) return slim;

    auto profile = http.send(net::Request::get(endpoints.session + "/session/minecraft/profile/" + id));
    if (profile.status == 429) throw Error("Mojang limits skin requests, try again in a minute");
    // Any other failing status is taken as an account with no skin, not as an error.
    if (profile.status < 200 || profile.status > 299) return std::nullopt;
    auto textures = parse_skin_textures(profile.json<json::Value>());
    if (!textures) return std::nullopt;
    auto address = texture_url(textures->url, endpoints);
    // A skin named by the profile but held elsewhere fails instead of counting as no skin.
    if (!address) throw Error("skin from unexpected host");

    auto image = http.send(net::Request::get(*address));
    image.error_for_status();
    if (!is_valid_skin_png(image.bytes())) throw Error("not a valid skin image");

    // The picture is written before the meta; read_skin_meta needs both, so a failed meta write
    // leads to a refetch next time.
    store::write_file_atomic(picture, image.bytes(), {.create_parent = true});
    with_context("write skin meta", [&] {
        store::write_json_atomic(meta, json::Value{{"slim", textures->slim}}, store::JsonStyle::compact);
    });
    return textures->slim;
}

std::optional<bool> read_skin_meta(const fs::path& data_dir, std::string_view uuid) noexcept {
    auto id = file_id(uuid);
    if (!id) return std::nullopt;
    try {
        std::error_code ec;
        // Meta without its picture counts as no cached skin.
        if (!fs::is_regular_file(skin_path(data_dir, *id), ec)) return std::nullopt;
        auto text = store::read_file_if_exists(skin_meta_path(data_dir, *id));
        if (!text) return std::nullopt;
        return json::read<SkinInfo>(*text).slim;
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable meta file is no cached skin
    }
}

std::string read_cached_skin(const fs::path& data_dir, std::string_view uuid) {
    fs::path picture = skin_path(data_dir, uuid);
    std::error_code ec;
    // Checked before reading so an oversized file is never loaded; when the size cannot be read,
    // read_file reports the error.
    if (auto size = fs::file_size(picture, ec); !ec && size > max_skin_bytes) throw Error("cached skin is not valid");
    std::string bytes = store::read_file(picture);
    if (!is_valid_skin_png(bytes)) throw Error("cached skin is not valid");
    return "data:image/png;base64," + crypto::base64_encode(bytes);
}

}  // namespace qm::account
