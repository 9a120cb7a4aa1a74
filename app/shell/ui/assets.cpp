/*
 * Serves the embedded front end from a compiled table of Brotli-compressed files. find_asset maps
 * a request path to a table key through a fixed series of fallbacks, decompresses the entry, picks
 * its content type and, for HTML pages only, builds the Content-Security-Policy. page_with_policy
 * puts that policy into the page itself when no header can carry it. check_embedded_hashes
 * recomputes every script digest from the embedded bytes and reports each one that differs from
 * the hash lists the policy is built from.
 */
#include "app/shell/ui/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "app/percent.hpp"
#include "app/shell/ui/config.hpp"
#include "app/shell/ui/inline_scripts.hpp"
#include "app/shell/ui/ui_table.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"

namespace qm::app::ui {

namespace {

const UiFile* find_entry(std::string_view key) {
    auto files = ui_files();
    // Binary search: the table must be sorted by key, or entries will be missed.
    auto it = std::lower_bound(files.begin(), files.end(), key,
                               [](const UiFile& f, std::string_view k) { return f.key < k; });
    return it != files.end() && it->key == key ? &*it : nullptr;
}


std::span<const std::string_view> inline_hashes(std::string_view key) {
    for (const auto& page : ui_page_hashes())
        if (page.key == key) return page.hashes;
    return {};
}

}  // namespace

std::string decompress(std::string_view compressed, std::size_t size) {
    // The buffer holds exactly the recorded size; a stream that decodes shorter fails the out_size
    // check and is refused like a corrupt one.
    std::string out(size, '\0');
    std::size_t out_size = size;
    auto rc = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                      &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) throw Error("corrupt embedded file");
    return out;
}

std::string content_type_for(std::string_view key, std::string_view body) {
    auto ends = [&](std::string_view suffix) { return key.ends_with(suffix); };
    // SVG is text with no magic bytes, so only its name can identify it; the other image and font
    // formats are judged by their leading bytes, whatever the file is called.
    if (ends(".svg")) return "image/svg+xml";
    if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (body.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    if (body.starts_with("wOF2")) return "application/font-woff";
    std::string head(body.substr(0, 15));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only the first 15 bytes are lowered, which is enough for the 14 characters of "<!doctype
    // html".
    if (head.starts_with("<!doctype html")) return "text/html";
    if (ends(".css")) return "text/css";
    if (ends(".js")) return "text/javascript";
    if (ends(".html")) return "text/html";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".txt") || ends("LICENSE")) return "text/plain";
    return "application/octet-stream";
}

std::string page_policy(std::string_view key) {
    std::string policy;
    // Directives keep their table order, joined by "; ", e.g. "default-src 'self'; img-src …;
    // script-src 'self' 'sha256-…'; connect-src 'none'".
    for (const auto& d : base_policy) {
        if (!policy.empty()) policy += "; ";
        policy += d.name;
        policy += ' ';
        policy += d.sources;
        if (d.name == "script-src") {
            for (auto h : ui_script_hashes()) (policy += ' ') += h;
            for (auto h : inline_hashes(key)) (policy += ' ') += h;
        }
    }
    return policy;
}

std::optional<std::string> page_with_policy(const Asset& page) {
    std::string lower(page.body);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // tolower keeps the length, so an offset in the lowered copy is also valid in the original
    // text; only a bare "<head>" matches, not "<head lang=…>".
    const std::size_t head = lower.find("<head>");
    if (head == std::string::npos || page.policy.empty()) return std::nullopt;
    std::string content;
    // Only & and " are escaped, which is all a double-quoted attribute value needs.
    for (char c : page.policy) {
        if (c == '&') content += "&amp;";
        else if (c == '"') content += "&quot;";
        else content += c;
    }
    std::string text(page.body);
    // 6 is the length of "<head>", so the meta element becomes the head's first child.
    text.insert(head + 6, "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content + "\">");
    return text;
}

std::optional<Asset> find_asset(std::string_view request_path) {
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = app::percent_decode(path);
    // "/" and "" both end up as "index.html"; "/console.html?id=x" becomes "console.html".
    if (decoded.empty()) decoded = "index.html";
    else if (decoded.front() == '/') decoded.erase(0, 1);

    const UiFile* entry = nullptr;
    for (const std::string& key :
         {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html", std::string("/index.html")}) {
        if ((entry = find_entry(key))) break;
    }
    if (!entry) return std::nullopt;

    Asset asset;
    asset.key = entry->key;
    asset.body = decompress(entry->compressed, entry->size);
    asset.content_type = content_type_for(asset.key, asset.body);
    if (asset.key.ends_with(".html")) asset.policy = page_policy(asset.key);
    return asset;
}

std::vector<std::string> check_embedded_hashes() {
    std::vector<std::string> faults;
    std::set<std::string> scripts;
    for (const auto& f : ui_files()) {
        const std::string body = decompress(f.compressed, f.size);
        if (f.key.ends_with(".js")) scripts.insert(policy_hash(body));
        if (f.key.ends_with(".html")) {
            std::vector<std::string> expected;
            for (const auto& s : inline_scripts(body)) expected.push_back(policy_hash(s));
            auto listed = inline_hashes(f.key);
            // The page's inline hashes must match in both count and order, not just as a set.
            if (!std::equal(expected.begin(), expected.end(), listed.begin(), listed.end()))
                faults.push_back("inline script hashes of " + std::string(f.key) + " differ from its content");
        }
    }
    // Global script hashes are compared as sets in both directions, so both a missing hash and a
    // stale extra one are reported.
    std::set<std::string> listed(ui_script_hashes().begin(), ui_script_hashes().end());
    for (const auto& h : scripts)
        if (!listed.count(h)) faults.push_back("script digest " + h + " is missing from the policy");
    for (const auto& h : listed)
        if (!scripts.count(h)) faults.push_back("policy hash " + h + " matches no embedded script");
    return faults;
}

}  // namespace qm::app::ui
