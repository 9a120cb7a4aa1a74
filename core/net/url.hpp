#pragma once
// A URL parsed once by libcurl's URL API. What a validator checked is handed
// to the transfer in this parsed form, so what was checked is what is fetched.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::net {

struct Endpoints;

class Url {
public:
    // Parses an absolute http, https or ftp URL the way a browser does:
    // surrounding spaces and controls and any tab or line break are dropped,
    // a backslash before the query counts as "/", scheme and host are
    // lower-cased, a default port is dropped, "." and ".." segments resolved,
    // and spaces, non-ASCII and the other characters a path, query or
    // fragment may not hold are percent-encoded (escapes already there stay).
    // Refuses (nullopt) other schemes, text that does not parse, a host with a
    // character no host may hold, user information, and a control character
    // (NUL to U+001F, DEL) left inside the text: such a link is refused
    // whole, never read up to the control.
    static std::optional<Url> parse(std::string_view text);

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&&) noexcept;
    Url& operator=(Url&&) noexcept;
    ~Url();

    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& host() const { return host_; }      // lower case
    // The normalised URL; it parses back to this very URL, so a caller that
    // checked a URL hands this text on to whatever fetches it.
    const std::string& text() const { return text_; }
    bool is_https() const { return scheme_ == "https"; }

    // The curl handle (CURLU*) for CURLOPT_CURLU; owned by this object.
    void* handle() const { return handle_; }

private:
    Url() = default;
    void* handle_ = nullptr;
    std::string scheme_, host_, text_;
};

// An address as an error message shows it: each control byte as a "%XX"
// escape, so a refused link shows whole and cannot end the message early.
std::string shown_url(std::string_view text);

// The parsed URL when it is https on one of the allowed download hosts.
std::optional<Url> allowed_download_url(std::string_view text, const Endpoints& endpoints);
bool is_allowed_download_url(std::string_view text, const Endpoints& endpoints);
// The parsed URL when it is https on one of the catalogue image hosts.
std::optional<Url> allowed_image_url(std::string_view text, const Endpoints& endpoints);

}  // namespace qm::net
