/*
 * Answers catalogue requests for the content tests out of in-memory maps. Tests fill projects,
 * hash lookups, version lists and CurseForge mods and files through CatalogStub's setters. The
 * stub registers itself as the HttpsServer fallback, so requests with no exact route reach
 * answer(). Hosted files get their own exact route and never pass through answer(). mr_version and
 * cf_file build the JSON records that go into the maps. CatalogContentTest wires a server, a stub,
 * a client and endpoints into an instance fixture. Each setter and answer() hold one mutex, so a
 * test's writes and a request's reads never overlap.
 */
#pragma once
// The fixture server playing both catalogues for the content tests: what a
// test puts into the maps is what Modrinth and the CurseForge proxy answer.
// Files are served under /files/<name>; their URLs are on the loopback host,
// which the test endpoints allow for downloads.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/percent.hpp"
#include "content_test_util.hpp"
#include "core/crypto.hpp"
#include "core/store/instance.hpp"
#include "core/store/json.hpp"
#include "support/https_server.hpp"

namespace qm::test {

// These are path prefixes, not URLs: answer() compares request paths that begin with the host name
// followed by the API root, and that prefix alone tells Modrinth calls from CurseForge calls.
inline constexpr std::string_view mr_base = "/api.modrinth.com/v2";
inline constexpr std::string_view cf_base = "/cf.holmvex.net/v1";

// The hex SHA-1 serves both as the hash inside file records and as the key of the known and update
// maps, so a lookup only matches bytes hashed the same way.
inline std::string sha1_of(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

// One file of a Modrinth version.
struct MrFile {
    std::string filename;
    std::string url;
    std::uint64_t size = 0;
    // When empty, the version's hashes object is written with no sha1 key at all.
    std::optional<std::string> sha1;
    bool primary = true;
};

// Game version, loader and publish date are fixed, so tests vary only the project, number, files,
// required dependencies and type; the id is "v-" plus the number, so number "2" gives id "v-2".
inline json::Value mr_version(std::string_view project, std::string_view number, const std::vector<MrFile>& files,
                              const std::vector<std::string>& required = {}, std::string_view type = "release") {
    json::Value file_list = json::Value::array();
    for (const auto& f : files) {
        json::Value hashes = json::Value::object();
        if (f.sha1) hashes["sha1"] = *f.sha1;
        file_list.push_back(
            {{"url", f.url}, {"filename", f.filename}, {"primary", f.primary}, {"size", f.size}, {"hashes", hashes}});
    }
    json::Value deps = json::Value::array();
    // Each listed project id becomes one dependency marked required; optional dependencies cannot
    // be expressed.
    for (const auto& r : required) deps.push_back({{"project_id", r}, {"dependency_type", "required"}});
    return {{"id", "v-" + std::string(number)}, {"project_id", project},     {"name", number},
            {"version_number", number},        {"game_versions", {"1.21.1"}}, {"loaders", {"fabric"}},
            {"files", file_list},              {"date_published", "2024-01-01T00:00:00Z"},
            {"version_type", type},            {"dependencies", deps}};
}

// Holds what the fake catalogues know and turns each request into a reply from that data; every
// setter replaces any earlier entry under the same key.
class CatalogStub {
public:
    explicit CatalogStub(HttpsServer& srv) : srv_(srv) {
        // The callback captures this, so every unrouted request the server gets is answered from
        // this object's maps.
        srv.fallback([this](const Received& r) { return answer(r); });
    }

    // Serves `bytes` under /files/<name> and answers the URL.
    std::string host_file(std::string_view name, std::string bytes) {
        std::string path = "/files/" + std::string(name);
        // The route replies with these exact bytes, independent of the maps and of fail_when.
        srv_.route(path, Reply::ok(std::move(bytes)));
        return srv_.url(path);
    }
    // A Modrinth file record for a hosted file.
    MrFile hosted(std::string_view name, const std::string& bytes) {
        // Size and digest come from the same bytes, so hosted("p.jar", "p1") gives size 2 and the
        // SHA-1 of "p1"; primary keeps its default of true.
        return {std::string(name), host_file(name, bytes), bytes.size(), sha1_of(bytes)};
    }

    void project(const std::string& id, std::string title, std::optional<std::string> icon = std::nullopt) {
        std::lock_guard lock(mutex_);
        // Without an icon, icon_url is written as JSON null.
        projects_[id] = {{"id", id}, {"title", std::move(title)}, {"icon_url", json::or_null(icon)}};
    }
    // What "/version_files" answers for a hash.
    void known(const std::string& sha1, json::Value version) {
        std::lock_guard lock(mutex_);
        // The key must be the SHA-1 a client will send in its hashes array; one version per hash,
        // and the last call wins.
        known_[sha1] = std::move(version);
    }
    // What "/version_files/update" answers for a hash.
    void update(const std::string& sha1, json::Value version) {
        std::lock_guard lock(mutex_);
        updates_[sha1] = std::move(version);
    }
    // The version list of a project.
    void versions(const std::string& project, std::vector<json::Value> list) {
        std::lock_guard lock(mutex_);
        // The whole list is replaced, not appended to.
        versions_[project] = json::Value(std::move(list));
    }
    // CurseForge: a mod record and the files of a mod.
    void cf_mod(std::uint32_t id, std::string name) {
        std::lock_guard lock(mutex_);
        // Summary and download count are fixed; the thumbnail URL is built from the id, so id 7
        // gives a name ending in "7.png".
        cf_mods_[id] = {{"id", id}, {"name", std::move(name)}, {"summary", ""}, {"downloadCount", 0},
                        {"logo", {{"thumbnailUrl", "https://media.forgecdn.net/" + std::to_string(id) + ".png"}}}};
    }
    void cf_files(std::uint32_t id, std::vector<json::Value> files) {
        std::lock_guard lock(mutex_);
        // Replaces the whole file list of that mod id.
        cf_files_[id] = json::Value(std::move(files));
    }
    // Any path answered with this status instead (one call per request).
    void fail_when(std::function<bool(const Received&)> rule) {
        std::lock_guard lock(mutex_);
        // answer() consults the rule before any path matching, and a true result gives status 500;
        // hosted files have their own routes and never reach it.
        fail_ = std::move(rule);
    }

    // rest is appended to the Modrinth prefix, so count("/projects") counts requests the server
    // saw on that exact path.
    std::size_t count(std::string_view rest) const { return srv_.count(std::string(mr_base) + std::string(rest)); }

private:
    Reply answer(const Received& r) {
        std::lock_guard lock(mutex_);
        // The failure rule runs under the same lock, before any path is matched.
        if (fail_ && fail_(r)) return Reply::status_only(500);
        const std::string mr(mr_base), cf(cf_base);
        // Both hash endpoints parse a JSON body with a hashes array of strings; hashes with no
        // record are left out, and the reply object is keyed by hash.
        if (r.path == mr + "/version_files" || r.path == mr + "/version_files/update") {
            // The "/update" suffix picks the update records; the plain path picks the known ones.
            const auto& source = r.path.ends_with("/update") ? updates_ : known_;
            json::Value out = json::Value::object();
            const json::Value body = json::Value::parse(r.body);
            for (const auto& h : body.at("hashes"))
                if (auto it = source.find(h.get<std::string>()); it != source.end()) out[it->first] = it->second;
            return Reply::json(json::dump_compact(out));
        }
        if (r.path == mr + "/projects") {
            json::Value out = json::Value::array();
            // Everything after the first '=' is percent-decoded and parsed as a JSON array of ids,
            // so "ids=%5B%22P%22%5D" yields ["P"]; unknown ids are left out of the reply.
            auto ids = json::Value::parse(app::percent_decode(r.query.substr(r.query.find('=') + 1)));
            for (const auto& id : ids)
                if (auto it = projects_.find(id.get<std::string>()); it != projects_.end()) out.push_back(it->second);
            return Reply::json(json::dump_compact(out));
        }
        if (r.path.starts_with(mr + "/project/")) {
            // 9 is the length of "/project/", so rest becomes "P" or "P/version".
            std::string rest = r.path.substr(mr.size() + 9);
            if (rest.ends_with("/version")) {
                // 8 strips "/version"; a project with no stored list answers an empty array, not
                // 404.
                auto it = versions_.find(rest.substr(0, rest.size() - 8));
                return it == versions_.end() ? Reply::json("[]") : Reply::json(json::dump_compact(it->second));
            }
            auto it = projects_.find(rest);
            // A plain project path answers 404 when the id was never registered.
            return it == projects_.end() ? Reply::status_only(404) : Reply::json(json::dump_compact(it->second));
        }
        // Only a POST body listing modIds is answered here; the reply wraps the found mods in a
        // data field, skipping unknown ids.
        if (r.path == cf + "/mods" && r.method == "POST") {
            json::Value out = json::Value::array();
            const json::Value body = json::Value::parse(r.body);
            for (const auto& id : body.at("modIds"))
                if (auto it = cf_mods_.find(id.get<std::uint32_t>()); it != cf_mods_.end()) out.push_back(it->second);
            return Reply::json(json::dump_compact(json::Value{{"data", out}}));
        }
        if (r.path.starts_with(cf + "/mods/") && r.path.ends_with("/files")) {
            // 6 is the length of "/mods/"; std::stoul stops at the first non-digit, so
            // "/mods/42/files" gives 42.
            auto id = static_cast<std::uint32_t>(std::stoul(r.path.substr(cf.size() + 6)));
            auto it = cf_files_.find(id);
            // An unknown mod answers an empty data array, not 404.
            json::Value data = it == cf_files_.end() ? json::Value::array() : it->second;
            return Reply::json(json::dump_compact(json::Value{{"data", data}}));
        }
        return Reply::status_only(404);
    }

    HttpsServer& srv_;
    std::mutex mutex_;
    // Keyed by project id or by SHA-1 hex; versions_ holds one JSON array per project.
    std::map<std::string, json::Value> projects_, known_, updates_, versions_;
    std::map<std::uint32_t, json::Value> cf_mods_, cf_files_;
    // Empty means no request fails.
    std::function<bool(const Received&)> fail_;
};

// A CurseForge file record.
inline json::Value cf_file(std::uint32_t id, std::uint32_t mod, std::string_view name, const std::optional<std::string>& url,
                           const std::string& bytes, std::vector<std::uint32_t> required = {},
                           std::uint32_t release_type = 1) {
    // Length and hash come from bytes; downloadUrl is null when url is absent, and every required
    // mod id gets the same relation type.
    json::Value deps = json::Value::array();
    for (auto r : required) deps.push_back({{"modId", r}, {"relationType", 3}});
    return {{"id", id},
            {"modId", mod},
            {"fileName", name},
            {"downloadUrl", json::or_null(url)},
            {"fileLength", bytes.size()},
            {"hashes", {{{"value", sha1_of(bytes)}, {"algo", 1}}}},
            {"releaseType", release_type},
            {"dependencies", deps}};
}

// An instance folder with the server as both catalogues.
class CatalogContentTest : public InstanceContentTest {
protected:
    // Declaration order is initialisation order: the stub registers on srv, and the client and
    // endpoints are taken from it, so srv must come first.
    HttpsServer srv;
    CatalogStub cat{srv};
    net::HttpClientHandle http = srv.client();
    net::Endpoints ep = srv.endpoints();

    // Writes the instance record.
    void instance_with(store::Loader loader, std::string mc = "1.21.1") {
        // The default game version matches the one mr_version writes into every version record.
        store::save_instance(root(), {.id = std::string(id), .name = "Inst", .mc_version = std::move(mc), .loader = loader});
    }
};

}  // namespace qm::test
