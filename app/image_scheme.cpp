/*
 * Serves instance icons and screenshots for the image scheme by mapping a host and path to a file
 * under the instance's folder. serve_protocol_uri splits a whole address into host and path,
 * dropping query and fragment, and hands them to serve_protocol. That function resolves the kind,
 * id and decoded file name, then reads the file through a size-capped read beneath the instance
 * folder. Every failure collapses to the same empty 404 built by protocol_response, which also
 * sets the content type and nosniff headers.
 */
#include "app/image_scheme.hpp"

#include <algorithm>

#include "app/percent.hpp"
#include "core/platform/listed_file.hpp"
#include "core/store/paths.hpp"

namespace qm::app {

namespace {

constexpr std::string_view localhost_origin = "quillmarsh.localhost";
// Far above a screenshot of the largest screens.
constexpr std::uint64_t image_limit = 256 << 20;

// The type comes from the suffix only, with JPEG for any other name, e.g. "a.gif" is typed
// image/jpeg.
std::string image_type(std::string_view name) {
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".webp")) return "image/webp";
    return "image/jpeg";
}

// Only ASCII letters change, so "SHOT.PNG" becomes "shot.png" without locale effects.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

SchemeResponse not_found() { return protocol_response(404, "text/plain", {}); }

}  // namespace

SchemeResponse protocol_response(int status, std::string_view content_type, std::string body) {
    SchemeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", std::string(content_type)}, {"X-Content-Type-Options", "nosniff"}};
    r.body = std::move(body);
    return r;
}

SchemeResponse serve_protocol(const std::filesystem::path& data_dir, std::string_view host, std::string_view path) {
    std::vector<std::string_view> segments;
    // Leading slashes are dropped; an all-slash path leaves rest empty.
    std::string_view rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
    // Empty segments are kept, e.g. "icon/a//b" gives icon, a, "", b, so segments always has at
    // least one entry and front() below is defined.
    for (std::size_t at = 0;;) {
        const std::size_t slash = rest.find('/', at);
        segments.push_back(rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }

    std::string_view kind;
    if (host.empty()) return not_found();
    if (host == localhost_origin) {
        kind = segments.front();
        segments.erase(segments.begin());
    } else if (host.find('.') != std::string_view::npos) {
        return not_found();
    } else {
        kind = host;
    }
    // Exactly the id and the file name must remain, e.g. "/icon/abc/logo.png" from the localhost
    // origin.
    if ((kind != "shot" && kind != "icon") || segments.size() != 2) return not_found();

    const std::string_view id = segments[0];
    // Only the name is decoded, and only after splitting, so an encoded slash cannot add a
    // segment; the id stays as given.
    const std::string name = percent_decode(segments[1]);
    try {
        const bool shot = kind == "shot";
        auto file = shot ? store::screenshot_path(data_dir, id, name) : store::icon_path(data_dir, id, name);
        // Only a regular file reached without a link inside the instance: a
        // link there could lead anywhere on the disk.
        const auto instance = store::instance_dir(data_dir, id);
        // The file is read relative to the instance folder, with image_limit (256 << 20, 256 MiB)
        // as the cap.
        auto bytes = platform::read_regular_file_beneath(instance, file.lexically_relative(instance), image_limit);
        if (!bytes) return not_found();
        // Only screenshot names are lowercased before typing, so an icon named "A.PNG" is typed
        // image/jpeg.
        return protocol_response(200, image_type(shot ? ascii_lower(name) : name), std::move(*bytes));
    } catch (const std::exception&) {
        // A refused name or an unreadable file is an empty 404; the page sees the status.
        return not_found();
    }
}

SchemeResponse serve_protocol_uri(const std::filesystem::path& data_dir, std::string_view uri) {
    const std::size_t scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return not_found();
    std::string_view rest = uri.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // A host with no path gets "/", which yields one empty segment and then a 404.
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    return serve_protocol(data_dir, host, path);
}

}  // namespace qm::app
