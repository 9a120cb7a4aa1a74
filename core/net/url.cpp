#include "core/net/url.hpp"

#include <curl/curl.h>

#include <vector>

#include "core/net/endpoints.hpp"

namespace qm::net {
namespace {

std::string get_part(CURLU* h, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The schemes that name a host and that the launcher may hand to curl, with
// their default ports (a port equal to it is dropped).
std::string_view default_port(std::string_view scheme) {
    if (scheme == "https") return "443";
    if (scheme == "http") return "80";
    if (scheme == "ftp") return "21";
    return {};
}

// An ASCII control byte (C0 or DEL). Apart from tabs and line breaks, which
// are dropped, none may be left inside an address once its ends are trimmed.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The characters each part escapes; every byte outside the printable ASCII
// range (the space and the bytes of non-ASCII characters; controls were
// refused before) is escaped in all of them. "%" is never escaped: an escape already there stays as it is.
enum class Part { path, query, fragment };

bool escapes(Part part, unsigned char c) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') return true;
    switch (part) {
        case Part::path: return c == '#' || c == '?' || c == '`' || c == '{' || c == '}';
        case Part::query: return c == '#' || c == '\'';
        case Part::fragment: return c == '`';
    }
    return false;
}

template <class Escapes>
void append_escaped_if(std::string& out, std::string_view text, Escapes escapes) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (escapes(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

void append_escaped(std::string& out, Part part, std::string_view text) {
    append_escaped_if(out, text, [part](unsigned char c) { return escapes(part, c); });
}

bool ascii_iequal(std::string_view a, std::string_view b) { return lower(std::string(a)) == b; }

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

// The path after the host ("/" separated, backslashes already turned into "/"), with
// "." and ".." segments resolved and the path characters escaped.
std::string normalise_path(std::string_view raw) {
    std::vector<std::string_view> segments;
    if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    for (;;) {
        const std::size_t slash = raw.find('/');
        const bool last = slash == std::string_view::npos;
        const std::string_view segment = raw.substr(0, slash);
        if (is_double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        raw.remove_prefix(slash + 1);
    }
    std::string out;
    for (auto segment : segments) {
        out += '/';
        append_escaped(out, Part::path, segment);
    }
    return out;
}

// The host in lower case with its escapes decoded, or nullopt when it is empty
// or holds a character no domain may hold. A bracketed host holds nothing but
// the digits, colons and dots of an IPv6 address (no zone), and nothing
// follows its "]"; curl checks the address itself.
std::optional<std::string> normalise_host(std::string_view raw) {
    if (raw.starts_with('[')) {
        if (raw.size() < 3 || !raw.ends_with(']')) return std::nullopt;
        for (unsigned char c : raw.substr(1, raw.size() - 2))
            if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
        return lower(std::string(raw));
    }
    std::string host;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '%' && i + 2 < raw.size() && is_hex(raw[i + 1]) && is_hex(raw[i + 2])) {
            c = static_cast<unsigned char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        }
        host += static_cast<char>(c);
    }
    if (host.empty()) return std::nullopt;
    constexpr std::string_view forbidden = "#%/:<>?@[\\]^|";
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
    return lower(std::move(host));
}

// The port's digits without leading zeros; empty for no port or the
// scheme's own. Nullopt when it is not a number up to 65535.
std::optional<std::string> normalise_port(std::string_view raw, std::string_view scheme) {
    for (unsigned char c : raw)
        if (!is_digit(c)) return std::nullopt;
    while (raw.size() > 1 && raw.front() == '0') raw.remove_prefix(1);
    if (raw.size() > 5 || (raw.size() == 5 && raw > "65535")) return std::nullopt;
    if (raw == default_port(scheme)) return std::string();
    return std::string(raw);
}

// Rewrites an address the way a browser reads it (the URL Standard's basic
// parser for the schemes above): leading and trailing controls and spaces
// go, tabs and line breaks go, a backslash before the query is "/", scheme and host are
// lower case, a default port is dropped, "." and ".." segments are resolved
// and the characters a path, query or fragment may not hold are
// percent-encoded. The result is what curl parses; nullopt when the text is
// no absolute URL of those schemes, carries user information, or still holds
// a control byte (a NUL would end the text curl reads, so the address would
// lose whatever follows it).
std::optional<std::string> normalise(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    input.reserve(text.size());
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (is_control(static_cast<unsigned char>(c))) return std::nullopt;
        input += c;
    }
    std::string_view rest = input;

    if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
    std::size_t colon = 1;
    while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                   rest[colon] == '-' || rest[colon] == '.'))
        ++colon;
    if (colon == rest.size() || rest[colon] != ':') return std::nullopt;
    const std::string scheme = lower(std::string(rest.substr(0, colon)));
    if (default_port(scheme).empty()) return std::nullopt;
    rest.remove_prefix(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    rest.remove_prefix(authority.size());
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::size_t port_colon = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
    auto host = normalise_host(authority.substr(0, port_colon));
    auto port = port_colon == std::string_view::npos ? std::optional<std::string>(std::string())
                                                     : normalise_port(authority.substr(port_colon + 1), scheme);
    if (!host || !port) return std::nullopt;

    std::string path(rest.substr(0, rest.find_first_of("?#")));
    rest.remove_prefix(path.size());
    for (char& c : path)
        if (c == '\\') c = '/';

    std::string out = scheme + "://" + *host;
    if (!port->empty()) out += ":" + *port;
    out += normalise_path(path);
    if (rest.starts_with('?')) {
        const std::string_view query = rest.substr(1, rest.find('#') - 1);
        out += '?';
        append_escaped(out, Part::query, query);
        rest.remove_prefix(1 + query.size());
    }
    if (rest.starts_with('#')) {
        out += '#';
        append_escaped(out, Part::fragment, rest.substr(1));
    }
    return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const auto normalised = normalise(text);
    if (!normalised) return std::nullopt;
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    if (curl_url_set(h, CURLUPART_URL, normalised->c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(h);
        return std::nullopt;
    }
    std::string host = lower(get_part(h, CURLUPART_HOST));
    if (host.empty()) {
        curl_url_cleanup(h);
        return std::nullopt;
    }
    Url url;
    url.handle_ = h;
    url.scheme_ = lower(get_part(h, CURLUPART_SCHEME));
    url.host_ = std::move(host);
    url.text_ = get_part(h, CURLUPART_URL);
    return url;
}

Url::Url(const Url& other)
    : handle_(other.handle_ ? curl_url_dup(static_cast<CURLU*>(other.handle_)) : nullptr),
      scheme_(other.scheme_),
      host_(other.host_),
      text_(other.text_) {}

Url& Url::operator=(const Url& other) {
    if (this != &other) {
        Url copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Url::Url(Url&& other) noexcept
    : handle_(other.handle_), scheme_(std::move(other.scheme_)), host_(std::move(other.host_)),
      text_(std::move(other.text_)) {
    other.handle_ = nullptr;
}

Url& Url::operator=(Url&& other) noexcept {
    if (this != &other) {
        if (handle_) curl_url_cleanup(static_cast<CURLU*>(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
        scheme_ = std::move(other.scheme_);
        host_ = std::move(other.host_);
        text_ = std::move(other.text_);
    }
    return *this;
}

Url::~Url() {
    if (handle_) curl_url_cleanup(static_cast<CURLU*>(handle_));
}

std::string shown_url(std::string_view text) {
    std::string out;
    append_escaped_if(out, text, is_control);
    return out;
}

namespace {

std::optional<Url> https_on(std::string_view text, const std::vector<std::string>& hosts) {
    auto url = Url::parse(text);
    if (!url || !url->is_https() || !host_in(url->host(), hosts)) return std::nullopt;
    return url;
}

}  // namespace

std::optional<Url> allowed_download_url(std::string_view text, const Endpoints& endpoints) {
    return https_on(text, endpoints.download_hosts);
}

bool is_allowed_download_url(std::string_view text, const Endpoints& endpoints) {
    return allowed_download_url(text, endpoints).has_value();
}

std::optional<Url> allowed_image_url(std::string_view text, const Endpoints& endpoints) {
    return https_on(text, endpoints.image_hosts);
}

}  // namespace qm::net
