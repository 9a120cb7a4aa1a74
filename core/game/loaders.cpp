/*
 * Picks and installs a mod loader version for a Minecraft version. Version numbers come from each
 * loader's public listing (Forge promotions, the NeoForge maven list, the Fabric and Quilt meta
 * services). Fabric and Quilt are installed by saving the meta service's profile JSON as a version
 * file. Forge and NeoForge are installed by downloading their installer jar, checked against its
 * published SHA-1, and running it under the given Java. Version strings are checked by
 * is_safe_version_string before they go into any URL or path, and an existing version file always
 * ends the work early.
 */
#include "core/game/loaders.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/game/versions.hpp"
#include "core/net/download.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::game {
namespace {

using store::Loader;

// One path segment of a URL: everything but the unreserved characters as %XX.
std::string encode_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Each other byte becomes "%" and two uppercase hex digits, high nibble first: a space
            // (0x20) gives "%20". Every byte of a multibyte UTF-8 character is encoded on its own,
            // so "é" (C3 A9) gives "%C3%A9".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// error_for_status turns an unsuccessful status into a throw, so callers only ever parse a
// successful body. The stop signal goes with the request.
net::Response get(const net::HttpClient& client, const std::string& url, StopSignal* stop) {
    auto response = client.send(net::Request::get(url).stop_on(stop));
    response.error_for_status();
    return response;
}

// Returns null for a non-object, a missing key or a non-string value, so callers need only one
// check.
const json::Value* string_member(const json::Value& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// For "1.20.1" this tries "1.20.1-recommended" and then "1.20.1-latest" under "promos". A missing
// "promos" or neither key gives the error below.
std::string forge_promotion(const json::Value& doc, std::string_view mc_version) {
    if (doc.is_object())
        if (auto promos = doc.find("promos"); promos != doc.end())
            for (const char* kind : {"recommended", "latest"})
                if (auto v = string_member(*promos, std::string(mc_version) + "-" + kind))
                    return v->get<std::string>();
    throw Error("no Forge version for this Minecraft version");
}

// Takes the first stable build in the service's order. If none is stable, it takes the first entry
// anyway, and only an empty list fails.
std::string first_loader_build(const std::vector<loader_list::Entry>& entries) {
    for (const auto& e : entries)
        if (e.loader.stable) return e.loader.version;
    if (entries.empty()) throw Error("no loader version for this Minecraft version");
    return entries.front().loader.version;
}

bool only_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The first whitespace-separated word of a text, empty when there is none.
std::string first_word(std::string_view text) {
    auto words = store::split_white_space(text);
    return words.empty() ? std::string() : std::string(words.front());
}

// Holds the installer lock of one version id, waiting for another run of the
// same id to finish first; a stop ends the wait.
class InstallerLock {
public:
    // The lock is polled every 100 ms so that a stop is noticed during a long wait. A throw here
    // leaves the constructor unfinished, so the destructor never unlocks a mutex that was not
    // taken.
    InstallerLock(const std::string& id, const StopSignal* stop) : mutex_(mutex_for(id)) {
        while (!mutex_->try_lock_for(std::chrono::milliseconds(100)))
            if (stop && stop->stopped()) throw Error("loader installer stopped");
    }
    ~InstallerLock() { mutex_->unlock(); }
    InstallerLock(const InstallerLock&) = delete;
    InstallerLock& operator=(const InstallerLock&) = delete;

private:
    // One mutex per id is made on first use and kept in the map for the rest of the process.
    // `guard` serialises access to the map across threads. The lock only orders runs within this
    // process.
    static std::shared_ptr<std::timed_mutex> mutex_for(const std::string& id) {
        static std::mutex guard;
        static std::map<std::string, std::shared_ptr<std::timed_mutex>> locks;
        std::lock_guard lock(guard);
        auto& slot = locks[id];
        if (!slot) slot = std::make_shared<std::timed_mutex>();
        return slot;
    }
    std::shared_ptr<std::timed_mutex> mutex_;
};

// The number of most recent standard output lines kept for the failure message.
constexpr std::size_t installer_message_lines = 6;

}  // namespace

namespace loader_list {

LoaderVer LoaderVer::from_json(const json::Reader& r) {
    auto obj = r.object("struct LoaderVer");
    return {obj.req<std::string>("version"), obj.opt<bool>("stable", false)};
}

Entry Entry::from_json(const json::Reader& r) {
    auto obj = r.object("struct Entry");
    return {obj.req<LoaderVer>("loader")};
}

}  // namespace loader_list

// A version string must be a plain file name made only of letters, digits, ".", "-", "_", "+" and
// space, because it ends up in both URLs and paths.
bool is_safe_version_string(std::string_view text) noexcept {
    if (!store::is_plain_file_name(text)) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '+' || c == ' '))
            return false;
    return true;
}

std::string loader_meta_base(Loader loader, const net::Endpoints& endpoints) {
    switch (loader) {
        case Loader::fabric: return endpoints.fabric_meta + "/v2/versions/loader";
        case Loader::quilt: return endpoints.quilt_meta + "/v3/versions/loader";
        default: throw Error("not a profile-json loader");
    }
}

// With Fabric, "0.15.7" and "1.20.4", this gives store::loader_name's text followed by
// "-loader-0.15.7-1.20.4".
std::string loader_profile_id(Loader loader, std::string_view loader_version, std::string_view mc_version) {
    if (loader != Loader::fabric && loader != Loader::quilt) throw Error("not a profile-json loader");
    return std::string(store::loader_name(loader)) + "-loader-" + std::string(loader_version) + "-" +
           std::string(mc_version);
}

// Forge with "1.20.1" and "47.2.0" gives "1.20.1-forge-47.2.0". NeoForge ignores the Minecraft
// version: "20.4.80" gives "neoforge-20.4.80".
std::string installer_version_id(Loader loader, std::string_view mc_version, std::string_view loader_version) {
    if (loader == Loader::forge) return std::string(mc_version) + "-forge-" + std::string(loader_version);
    if (loader == Loader::neoforge) return "neoforge-" + std::string(loader_version);
    throw Error("not an installer loader");
}

std::string installer_url(Loader loader, std::string_view mc_version, std::string_view loader_version,
                          const net::Endpoints& endpoints) {
    const std::string mc = encode_segment(mc_version), v = encode_segment(loader_version);
    if (loader == Loader::forge)
        return endpoints.forge_maven + "/net/minecraftforge/forge/" + mc + "-" + v + "/forge-" + mc + "-" + v +
               "-installer.jar";
    if (loader == Loader::neoforge)
        return endpoints.neoforge_maven + "/releases/net/neoforged/neoforge/" + v + "/neoforge-" + v +
               "-installer.jar";
    throw Error("not an installer loader");
}

// "1.20.4" gives the prefix "20.4.", and "1.21" gives "21.0." because the minor defaults to "0".
// "1." leaves an empty major, and only_digits rejects it. A later match in the list replaces an
// earlier one. A version without "-" counts as a release and is preferred over a later
// pre-release.
std::optional<std::string> pick_neoforge_version(const std::vector<std::string>& versions,
                                                 std::string_view mc_version) {
    if (mc_version.size() < 2 || !mc_version.starts_with("1.")) return std::nullopt;
    std::string_view rest = mc_version.substr(2);
    std::string_view a = rest, b = "0";
    if (auto dot = rest.find('.'); dot != std::string_view::npos) {
        a = rest.substr(0, dot);
        b = rest.substr(dot + 1);
        b = b.substr(0, b.find('.'));
    }
    if (!only_digits(a) || !only_digits(b)) return std::nullopt;
    const std::string prefix = std::string(a) + "." + std::string(b) + ".";

    const std::string* last = nullptr;
    const std::string* last_release = nullptr;
    for (const auto& v : versions) {
        if (!v.starts_with(prefix)) continue;
        last = &v;
        if (v.find('-') == std::string::npos) last_release = &v;
    }
    if (last_release) return *last_release;
    if (last) return *last;
    return std::nullopt;
}

// Loaders other than the four known ones, such as vanilla, reach loader_meta_base's default case
// and fail with "not a profile-json loader".
std::string resolve_loader_version(const net::HttpClient& client, const net::Endpoints& endpoints,
                                   std::string_view mc_version, Loader loader, StopSignal* stop) {
    if (!is_safe_version_string(mc_version)) throw Error("bad mc version");
    switch (loader) {
        case Loader::forge: {
            auto doc = get(client, endpoints.forge_files + "/net/minecraftforge/forge/promotions_slim.json", stop)
                           .json<json::Value>();
            return forge_promotion(doc, mc_version);
        }
        case Loader::neoforge: {
            auto doc = get(client, endpoints.neoforge_maven + "/api/maven/versions/releases/net/neoforged/neoforge",
                           stop)
                           .json<json::Value>();
            auto list = doc.is_object() ? doc.find("versions") : doc.end();
            if (list == doc.end() || !list->is_array()) throw Error("bad NeoForge version list");
            std::vector<std::string> versions;
            for (const auto& v : *list)
                if (v.is_string()) versions.push_back(v.get<std::string>());
            auto picked = pick_neoforge_version(versions, mc_version);
            if (!picked) throw Error("no NeoForge version for this Minecraft version");
            return *picked;
        }
        default: {
            auto url = loader_meta_base(loader, endpoints) + "/" + encode_segment(mc_version);
            return first_loader_build(get(client, url, stop).json<std::vector<loader_list::Entry>>());
        }
    }
}

// A version set on the instance is used as it is, without a network call. Only a missing version
// is looked up.
std::optional<std::string> launch_loader_version(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                 const store::Instance& instance, StopSignal* stop) {
    if (instance.loader == Loader::vanilla) return std::nullopt;
    if (instance.loader_version) return instance.loader_version;
    return resolve_loader_version(client, endpoints, instance.mc_version, instance.loader, stop);
}

std::string install_loader_profile(const net::HttpClient& client, const net::Endpoints& endpoints,
                                   const fs::path& data, Loader loader, std::string_view mc_version,
                                   std::string_view loader_version, StopSignal* stop) {
    if (!is_safe_version_string(mc_version) || !is_safe_version_string(loader_version))
        throw Error("bad version string");
    const std::string id = loader_profile_id(loader, loader_version, mc_version);
    std::error_code ec;
    // An existing file under the computed id returns at once, without contacting the meta service.
    if (fs::is_regular_file(version_json_path(data, id), ec)) return id;

    auto url = loader_meta_base(loader, endpoints) + "/" + encode_segment(mc_version) + "/" +
               encode_segment(loader_version) + "/profile/json";
    auto response = get(client, url, stop);
    const std::string& body = response.text();
    auto profile = json::read<json::Value>(body);
    auto profile_id = string_member(profile, "id");
    if (!profile_id) throw Error("profile without id");
    const std::string saved_id = profile_id->get<std::string>();
    // The profile names its own id, and that id becomes the file's path, so it must be a plain
    // file name.
    if (!store::is_plain_file_name(saved_id)) throw Error("bad profile id");
    // Written whole or not at all: a torn profile would break every later launch.
    store::write_file_atomic(version_json_path(data, saved_id), body, {.create_parent = true});
    return saved_id;
}

std::string run_loader_installer(const net::HttpClient& client, const net::Endpoints& endpoints,
                                 const fs::path& data, Loader loader, std::string_view mc_version,
                                 std::string_view loader_version, const fs::path& java, StopSignal* stop,
                                 std::chrono::milliseconds time_limit) {
    if (!is_safe_version_string(mc_version) || !is_safe_version_string(loader_version))
        throw Error("bad version string");
    const std::string id = installer_version_id(loader, mc_version, loader_version);
    const fs::path version_file = version_json_path(data, id);
    std::error_code ec;
    // This is a fast path before the lock. The check is repeated once the lock is held.
    if (fs::exists(version_file, ec)) return id;

    InstallerLock lock(id, stop);
    // Another launch may have installed it while this one waited.
    if (fs::exists(version_file, ec)) return id;

    const fs::path installer = store::cache_dir(data) / ("installer-" + id + ".jar");
    const std::string url = installer_url(loader, mc_version, loader_version, endpoints);
    // Only the first word of the ".sha1" file is taken, so anything after the hash is ignored. A
    // value that is not SHA-1 hex stops the install before any download.
    const std::string sha1 = first_word(get(client, url + ".sha1", stop).text());
    if (!is_sha1_hex(sha1)) throw Error("installer checksum missing");
    net::download_verified(client, {url, installer, std::nullopt, sha1}, stop);

    const fs::path profiles = data / "launcher_profiles.json";
    // The file is created with an empty "profiles" object only when absent, so an existing one is
    // never overwritten.
    if (!fs::exists(profiles, ec)) store::write_file_atomic(profiles, R"({"profiles":{}})");

    std::deque<std::string> last_lines;
    auto outcome = with_context("failed to run loader installer", [&] {
        auto child = platform::Child::spawn({.program = java,
                                             .args = {"-jar", installer.string(), "--installClient", data.string()},
                                             .working_dir = data});
        // Only standard output is kept, with a trailing CR removed. The deque drops its oldest
        // line once it holds more than installer_message_lines.
        return child.read_lines(
            [&](platform::Stream stream, std::string_view line) {
                if (stream != platform::Stream::Out) return;
                if (line.ends_with('\r')) line.remove_suffix(1);
                last_lines.emplace_back(line);
                if (last_lines.size() > installer_message_lines) last_lines.pop_front();
            },
            {.stop = stop, .time_limit = time_limit});
    });
    if (outcome.end == platform::End::TimedOut) throw Error("loader installer timed out");
    if (outcome.end == platform::End::Stopped) throw Error("loader installer stopped");
    // Success needs both a zero exit status and the version file being there afterwards. A zero
    // exit that leaves no file still fails below.
    if (outcome.status == 0 && fs::exists(version_file, ec)) return id;

    std::string tail;
    // The kept lines are joined with " | ": lines "a", "b" and "c" give "a | b | c". With no
    // output the message ends after the colon.
    for (std::size_t i = 0; i < last_lines.size(); ++i) tail += (i ? " | " : "") + last_lines[i];
    throw Error("loader installer failed: " + tail);
}

}  // namespace qm::game
