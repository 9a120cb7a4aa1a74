/*
 * Checks for launcher updates and installs them from a JSON release manifest. check_update fetches
 * the manifest, compares its version with the running one, and reports whether the AppImage can be
 * replaced. apply_update is serialised by a static mutex; it fetches the manifest again and
 * streams the package through PackageSink into "<name>.new" beside the AppImage, hashing it on the
 * way. It then compares the SHA-256, and install_update_file swaps the file in, keeping the
 * running file as "<name>.old". Downloads are limited to https on the manifest's own host and
 * port, and to update_size_limit bytes.
 */
#include "app/update.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/launcher_path.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/net/url.hpp"
#include "core/store/validators.hpp"

namespace qm::app {
namespace {

using OptText = std::optional<std::string>;

// One leading '+' per part is dropped, because from_chars rejects it. "1.10.2" gives {1,10,2};
// "1.2-beta", "1..2", "1.2.", an empty text or a part above 4294967295 gives nullopt.
std::optional<std::vector<std::uint32_t>> version_numbers(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (;;) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.starts_with('+')) part.remove_prefix(1);
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        out.push_back(n);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

// The port as written, or the scheme's default when none is.
std::string port_of(const net::Url& url) {
    char* port = nullptr;
    auto* handle = static_cast<CURLU*>(url.handle());
    if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port) return {};
    std::string out = port;
    curl_free(port);
    return out;
}

// A file descriptor closed on every path.
struct Fd {
    // Starts at -1, so a sink that never opened its file closes nothing.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Streams the package into the staged file and hashes it on the way.
class PackageSink : public net::BodySink {
public:
    // Only a reference to the path is kept, so the path must outlive the sink, as it does in
    // download_update.
    explicit PackageSink(const fs::path& target) : target_(target) {}

    // Stored so that begin can refuse an oversized package before any file exists.
    void announced(std::uint64_t length) override { announced_ = length; }

    void begin(long status, const std::string& url) override {
        if (auto e = net::status_error(status, url)) throw *e;
        // Refused on its word, before a file exists.
        if (announced_ && *announced_ > update_size_limit) throw Error("update too large");
        // O_TRUNC overwrites a leftover staged file, and O_NOFOLLOW refuses a symbolic link as the
        // last path component; mode 0700 applies only when the file is new.
        file_.fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (file_.fd < 0) throw os_error(errno);
    }

    void write(const char* data, std::size_t size) override {
        // The total is checked before anything is hashed or written, so the file never passes the
        // limit even without a stated length. A chunk that brings the total one byte over 200 MiB
        // throws, and download_update deletes the file.
        total_ += size;
        if (total_ > update_size_limit) throw Error("update too large");
        hasher_.update(data, size);
        // write may take fewer bytes than asked, so the loop writes the rest, and it retries after
        // an interruption by a signal.
        while (size > 0) {
            ssize_t n = ::write(file_.fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw os_error(errno);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    bool created() const { return file_.fd >= 0; }

    // Flushes the file to disk, marks it executable and gives the digest.
    std::string finish() {
        // Flushed before install_update_file renames the file, so its contents are on disk before
        // it takes the AppImage's name; 0755 makes it executable by everyone.
        if (::fsync(file_.fd) != 0 || ::fchmod(file_.fd, 0755) != 0) throw os_error(errno);
        return hasher_.finish_hex();
    }

private:
    const fs::path& target_;
    std::optional<std::uint64_t> announced_;
    Fd file_;
    crypto::Hasher hasher_{crypto::Algo::sha256};
    std::uint64_t total_ = 0;
};

// Compares the digest regardless of the case of its hex letters, so a checksum written in upper
// case matches.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void sync_folder(const fs::path& dir) {
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Syncing the folder makes the renames themselves durable.
    if (d.fd >= 0) ::fsync(d.fd);  // best effort: the renames are done either way
}

}  // namespace

Manifest Manifest::from_json(const json::Reader& r) {
    r.object("struct Manifest");
    Manifest m;
    m.version = r.req<std::string>("version");
    m.appimage_url = r.opt<OptText>("appimage_url", std::nullopt);
    m.appimage_sha256 = r.opt<OptText>("appimage_sha256", std::nullopt);
    m.deb_url = r.opt<OptText>("deb_url", std::nullopt);
    m.windows_url = r.opt<OptText>("windows_url", std::nullopt);
    m.windows_sha256 = r.opt<OptText>("windows_sha256", std::nullopt);
    m.notes = r.opt<OptText>("notes", std::nullopt);
    return m;
}

json::Value UpdateInfo::to_json() const {
    json::Value v = json::Value::object();
    v["current"] = current;
    v["version"] = version;
    v["notes"] = json::or_null(notes);
    v["can_apply"] = can_apply;
    v["download_url"] = json::or_null(download_url);
    return v;
}

std::string update_manifest_url(const net::Endpoints& endpoints) {
    const char* v = std::getenv("QUILLMARSH_UPDATE_URL");
    // An empty value or text that is not UTF-8 falls back to the endpoints' manifest.
    if (v && *v && store::is_valid_utf8(v)) return v;
    return endpoints.update_manifest;
}

bool same_update_host(std::string_view manifest_url, std::string_view download_url) {
    auto m = net::Url::parse(manifest_url);
    auto d = net::Url::parse(download_url);
    // Only the download must be https; the manifest address may use any scheme that parses.
    if (!m || !d || !d->is_https()) return false;
    // An empty host never matches, not even another empty one.
    if (m->host().empty() || m->host() != d->host()) return false;
    return port_of(*m) == port_of(*d);
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto a = version_numbers(candidate);
    auto b = version_numbers(current);
    // Numbers compare as numbers: "1.10" is newer than "1.9", and "1.2.1" is newer than "1.2". An
    // unparsable text on either side gives false.
    return a && b && *a > *b;  // lexicographic: a longer list with an equal start is newer
}

bool is_sha256_text(std::string_view text) noexcept {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

Manifest latest_release(const net::HttpClient& client, std::string_view manifest_url) {
    net::Response resp = client.send(net::Request::get(manifest_url));
    // Checked before error_for_status so that these two statuses give this message; every other
    // failing status goes through error_for_status.
    if (resp.status == 403 || resp.status == 404) throw Error("no release has been published yet");
    resp.error_for_status();
    return resp.json<Manifest>();
}

std::optional<UpdateInfo> update_info(const Manifest& manifest, std::string_view running,
                                      std::string_view manifest_url, bool can_install) {
    if (!is_newer_version(manifest.version, running)) return std::nullopt;
    UpdateInfo info;
    info.current = running;
    info.version = manifest.version;
    if (manifest.notes) info.notes = store::truncate_chars(*manifest.notes, update_notes_limit);
    // The link is offered only for a host that same_update_host accepts. can_apply also needs a
    // replaceable file and a well-formed checksum, so a release with a link but no checksum is
    // shown as a manual download.
    const bool url_ok = manifest.appimage_url && same_update_host(manifest_url, *manifest.appimage_url);
    if (url_ok) info.download_url = manifest.appimage_url;
    info.can_apply = can_install && url_ok && manifest.appimage_sha256 && is_sha256_text(*manifest.appimage_sha256);
    return info;
}

void download_update(const net::HttpClient& client, std::string_view manifest_url, std::string_view package_url,
                     const fs::path& target, std::string_view sha256) {
    // Checked here too, because apply_update passes the manifest's address in directly.
    if (!same_update_host(manifest_url, package_url)) throw Error("update from unexpected host");
    PackageSink sink(target);
    try {
        // same_update_host has just parsed this address, so the parse result holds a value.
        client.stream(net::Request::get(*net::Url::parse(package_url)), sink);
        // finish runs inside the try, so an fsync or chmod failure also deletes the file.
        if (!equal_ignoring_ascii_case(sink.finish(), sha256)) throw Error("checksum mismatch, update discarded");
    } catch (...) {
        // Never leave a partial or unverified executable behind; a file that
        // was never opened is not ours to delete.
        if (sink.created()) {
            std::error_code ec;
            fs::remove(target, ec);
        }
        throw;
    }
}

void install_update_file(const fs::path& staged, const fs::path& target) {
    if (!target.has_filename()) throw Error("exe has no name");
    // "launcher.AppImage" gives "launcher.AppImage.old" in the same folder, so the link and the
    // renames stay on one file system.
    const fs::path old = target.parent_path() / (target.filename().string() + ".old");
    std::error_code ec;
    fs::remove(old, ec);  // a leftover of an earlier update
    // A second name for the running file keeps the target in place throughout.
    const bool linked = ::link(target.c_str(), old.c_str()) == 0;
    // When linking fails, the running file is renamed aside instead, leaving the target briefly
    // missing; if that fails too, the staged file is discarded.
    if (!linked && ::rename(target.c_str(), old.c_str()) != 0) {
        // errno is saved before fs::remove can change it.
        int err = errno;
        fs::remove(staged, ec);
        throw os_error("move the running file aside", err);
    }
    // Renaming over an existing name replaces it in one step, so the target always names either
    // the old file or the new one.
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        int err = errno;
        // After a link the target never moved, so only the extra name is removed; after a rename
        // aside, the old file is moved back.
        if (linked)
            fs::remove(old, ec);
        else
            ::rename(old.c_str(), target.c_str());  // undo; the error below is what counts
        fs::remove(staged, ec);
        throw os_error("put the new file in place", err);
    }
    sync_folder(target.parent_path());
}

std::optional<UpdateInfo> check_update(const net::HttpClient& client, const net::Endpoints& endpoints,
                                       std::string_view running) {
    const std::string url = update_manifest_url(endpoints);
    Manifest manifest = latest_release(client, url);
    return update_info(manifest, running, url, appimage_path().has_value());
}

void apply_update(const net::HttpClient& client, const net::Endpoints& endpoints, std::string_view running) {
    // One at a time: a second call waits, as both would write the same staged
    // file, and then finds the release in place already.
    static std::mutex one_update;
    static std::map<fs::path, std::string> installed;  // AppImage -> the release this process put there
    std::lock_guard lock(one_update);
    // The manifest is fetched again rather than taken from check_update, so the release installed
    // is the latest one at the time of the call.
    const std::string url = update_manifest_url(endpoints);
    auto image = appimage_path();
    if (!image) throw Error("cannot find the launcher file");
    Manifest manifest = latest_release(client, url);
    if (!is_newer_version(manifest.version, running)) throw Error("already up to date");
    // Made absolute so that the map key and the .new and .old names do not depend on the working
    // folder.
    const fs::path target = fs::absolute(*image);
    // A repeated call for the same release returns without downloading; a release newer than the
    // one installed still goes ahead.
    if (auto it = installed.find(target); it != installed.end() && !is_newer_version(manifest.version, it->second))
        return;  // installed already: the next start runs it
    if (!manifest.appimage_url) throw Error("no AppImage package in this release");
    if (!manifest.appimage_sha256) throw Error("no checksum in this release");
    if (!target.has_filename()) throw Error("exe has no name");
    const fs::path staged = target.parent_path() / (target.filename().string() + ".new");
    download_update(client, url, *manifest.appimage_url, staged, *manifest.appimage_sha256);
    install_update_file(staged, target);
    // Recorded only after the install succeeded, so a failed attempt is tried again on the next
    // call.
    installed[target] = manifest.version;
}

}  // namespace qm::app
