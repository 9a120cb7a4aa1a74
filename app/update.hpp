#pragma once
// Self-update from the release manifest "latest.json". On Linux the launcher
// can replace itself only when it runs as an AppImage (see appimage_path()):
// the new AppImage is the manifest's `appimage_url`, checked against
// `appimage_sha256`. Without an AppImage the user gets the download link.
//
// The downloaded file takes the AppImage's name only after its SHA-256 matched
// and only when it came over https from the manifest's own host and port. The
// running file stays beside it as "<name>.old" until the next start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/json.hpp"

namespace qm::app {

namespace fs = std::filesystem;

// "latest.json". Optional keys that are missing or null are absent.
struct Manifest {
    std::string version;
    std::optional<std::string> appimage_url;
    std::optional<std::string> appimage_sha256;
    std::optional<std::string> deb_url;
    std::optional<std::string> windows_url;
    std::optional<std::string> windows_sha256;
    std::optional<std::string> notes;

    static Manifest from_json(const json::Reader& r);
};

// The answer of check_update.
struct UpdateInfo {
    std::string current;
    std::string version;
    std::optional<std::string> notes;  // at most 500 characters
    bool can_apply = false;
    std::optional<std::string> download_url;

    json::Value to_json() const;
};

inline constexpr std::uint64_t update_size_limit = 209'715'200;  // 200 MiB
inline constexpr std::size_t update_notes_limit = 500;           // characters

// QUILLMARSH_UPDATE_URL when set and not empty, else the endpoints' manifest.
std::string update_manifest_url(const net::Endpoints& endpoints);
// Whether `download_url` may be fetched for `manifest_url`: https, the same
// host and the same port (a default port counts as unwritten).
bool same_update_host(std::string_view manifest_url, std::string_view download_url);
// Dot-separated unsigned 32-bit numbers; false when either text has another part.
bool is_newer_version(std::string_view candidate, std::string_view current);
bool is_sha256_text(std::string_view text) noexcept;

// "no release has been published yet" for 403 and 404.
Manifest latest_release(const net::HttpClient& client, std::string_view manifest_url);
// None when the release is not newer. `can_install`: this process runs from a
// file it can replace (an AppImage).
std::optional<UpdateInfo> update_info(const Manifest& manifest, std::string_view running,
                                      std::string_view manifest_url, bool can_install);

// Streams `package_url` into `target` (created executable), hashing on the
// way; at most update_size_limit bytes. A stated Content-Length above that is
// refused before `target` is created; any later failure deletes it.
void download_update(const net::HttpClient& client, std::string_view manifest_url, std::string_view package_url,
                     const fs::path& target, std::string_view sha256);
// Puts the verified `staged` file in place of `target`; the old file stays as
// "<target name>.old". `target` is never missing: it is linked aside and the
// new file renamed over it (a rename aside is the fallback where links are
// not possible, undone when the new file cannot follow).
void install_update_file(const fs::path& staged, const fs::path& target);

std::optional<UpdateInfo> check_update(const net::HttpClient& client, const net::Endpoints& endpoints,
                                       std::string_view running);
// One at a time; a release this process has put in place already is not
// installed again (the call answers as if it had).
void apply_update(const net::HttpClient& client, const net::Endpoints& endpoints, std::string_view running);

}  // namespace qm::app
