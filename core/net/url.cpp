#include "core/net/url.hpp"

#include <curl/curl.h>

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

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;
    CURLU* h = curl_url();
    if (!h) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(h, CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(h);
        return std::nullopt;
    }
    char* user = nullptr;
    char* password = nullptr;
    bool has_user = curl_url_get(h, CURLUPART_USER, &user, 0) == CURLUE_OK;
    bool has_password = curl_url_get(h, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    curl_free(user);
    curl_free(password);
    std::string host = lower(get_part(h, CURLUPART_HOST));
    if (has_user || has_password || host.empty()) {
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
