/*
 * PackServerTest ties one HTTPS server, an event recorder, the current settings and an InstallSlot
 * into the PackEnv that run_pack_install uses. Tests register routes with serve or serve_gated,
 * build index entries and archives with mr_file, mr_index and pack_bytes, then call run or error.
 * CurseForgeCatalogTest adds routes that answer id lookups from the file_records and mod_records
 * maps, which tests fill before running. Gates sit in a list so the references handed out stay
 * valid, and all are opened when the fixture is destroyed.
 */
#pragma once
// The HTTPS test server as both catalogues and as the host of every pack and
// pack file, a data folder, and the pack-install slot, for the install tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/modpack/slot.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "modpack/pack_test_util.hpp"
#include "support/event_recorder.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

using Json = json::Value;

// Path prefixes under which the one server answers for each catalogue. Tests build request paths
// from them.
inline constexpr std::string_view modrinth_api = "/api.modrinth.com/v2";
inline constexpr std::string_view curseforge_proxy = "/cf.holmvex.net/v1";

// A file the server hands out.
struct Served {
    // url is the link srv.route_spaced returned, sha1 the hex digest of the bytes, and size their
    // count. file_record omits downloadUrl when url is empty.
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;
};

class PackServerTest : public DataDirTest {
protected:
    // Opening every gate lets any held reply go out, so no server thread is left waiting on a gate
    // while the members are destroyed.
    ~PackServerTest() override {
        for (auto& gate : gates_) gate.open();  // no server thread stays blocked
    }

private:
    // A std::list keeps the references serve_gated returns valid as more gates are added. Declared
    // before srv, it is destroyed after the server.
    std::list<Gate> gates_;  // outlives the server's threads

protected:
    HttpsServer srv;
    // Both are initialised from srv, which is declared earlier and so is constructed first.
    net::HttpClientHandle http = srv.client();
    net::Endpoints ep = srv.endpoints();
    EventRecorder events;
    store::Settings settings = store::default_settings();
    modpack::InstallSlot slot;
    // The settings are read through the lambda at each call, so a test's later changes to settings
    // take effect. A test may also replace env.settings, as the cancel test in the import tests
    // does.
    modpack::PackEnv env{root(), *http, ep, events, [this] { return settings; }};

    // Serves `bytes` under `path`; spaces in it stand in the link as written.
    Served serve(const std::string& path, std::string bytes) {
        // The digest and size are taken before bytes is moved into the reply.
        Served s{"", crypto::hex_digest(crypto::Algo::sha1, bytes), bytes.size()};
        s.url = srv.route_spaced(path, Reply::ok(std::move(bytes)));
        return s;
    }
    // A route whose answer waits for the gate it answers (opened at the test's end).
    Gate& serve_gated(const std::string& path, std::string bytes) {
        Gate& gate = gates_.emplace_back();
        // The gate is captured by reference and each request goes through gate.pass. Tests pair
        // this with wait_reached, to know the request arrived, and open, to let the reply out.
        srv.route(path, [&gate, bytes](const Received&) { return gate.pass(Reply::ok(bytes)); });
        return gate;
    }

    // An index entry for a served file.
    static Json mr_file(const std::string& path, const Served& s) {
        // Each entry is required on client and server and lists the one served link. Tests edit
        // fields of the returned value for the odd cases.
        return Json{{"path", path},
                    {"hashes", {{"sha1", s.sha1}, {"sha512", "00"}}},
                    {"env", {{"client", "required"}, {"server", "required"}}},
                    {"downloads", {s.url}},
                    {"fileSize", s.size}};
    }
    static Json mr_index(const std::string& name, Json files,
                         Json deps = Json{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.0"}}) {
        // The dependencies default to minecraft 1.20.1 with fabric-loader 0.15.0, which the
        // install tests read back as the instance's version and loader.
        return Json{{"formatVersion", 1}, {"game", "minecraft"},       {"versionId", "1"},
                    {"name", name},       {"files", std::move(files)}, {"dependencies", std::move(deps)}};
    }
    // The bytes of a pack archive: its description first, then `extra`.
    std::string pack_bytes(std::string_view member, const Json& description, const Members& extra = {}) {
        // The archive is built as a file under home, read back and removed, so only its bytes
        // remain.
        fs::path file = home() / "built.zip";
        // The description is the first member, pretty-printed, ahead of the extra members.
        Members members{{std::string(member), json::dump_pretty(description)}};
        members.insert(members.end(), extra.begin(), extra.end());
        make_zip(file, members);
        std::string bytes = store::read_file(file);
        fs::remove(file);
        return bytes;
    }

    // The catalogue's version list of a Modrinth project with one version.
    Served serve_modrinth_version(const std::string& project, const std::string& version, std::string pack,
                                  const std::string& filename = "pack.mrpack") {
        Served archive = serve("/files/" + version + "/" + filename, std::move(pack));
        Json versions = Json::array();
        // An unrelated version "other" comes first, so the install must pick the asked version by
        // id rather than take the first.
        versions.push_back(Json{{"id", "other"},
                                {"name", "o"},
                                {"version_number", "0"},
                                {"game_versions", Json::array()},
                                {"loaders", Json::array()},
                                {"files", Json::array()},
                                {"date_published", ""}});
        // Only the asked version carries the archive, as its primary file with URL, size and sha1.
        versions.push_back(Json{{"id", version},
                                {"name", "v"},
                                {"version_number", "1"},
                                {"game_versions", {"1.20.1"}},
                                {"loaders", {"fabric"}},
                                {"files",
                                 {Json{{"url", archive.url},
                                       {"filename", filename},
                                       {"primary", true},
                                       {"size", archive.size},
                                       {"hashes", {{"sha1", archive.sha1}}}}}},
                                {"date_published", ""}});
        // The version list is served under the project's path, so a different project id finds no
        // route.
        srv.route(std::string(modrinth_api) + "/project/" + project + "/version",
                  Reply::json(json::dump_compact(versions)));
        return archive;
    }

    // error returns the message of whatever exception run throws, or "no error", so tests compare
    // exact strings.
    modpack::PackInstallResult run(const modpack::PackBody& body) { return run_pack_install(slot, env, body); }
    std::string error(const modpack::PackBody& body) {
        try {
            run(body);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    std::vector<std::string> instance_ids() const {
        std::vector<std::string> ids;
        // Sorted so comparisons do not depend on the order the scan returns.
        for (const auto& i : store::scan_instances(root())) ids.push_back(i.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Every entry below the instances folder, for "nothing changed" checks.
    std::vector<std::string> instances_tree() const {
        std::vector<std::string> out;
        fs::path dir = store::instances_dir(root());
        if (!fs::exists(dir)) return out;
        // Paths relative to the instances folder, with forward slashes, so whole trees compare as
        // plain string lists.
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(e.path().lexically_relative(dir).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The proxy as the catalogue: file and project records by id, answered in
// the order asked for; ids it does not know are left out.
class CurseForgeCatalogTest : public PackServerTest {
protected:
    CurseForgeCatalogTest() {
        // Both routes read a JSON body holding the asked ids under fileIds or modIds.
        srv.route(api("/mods/files"), [this](const Received& r) { return lookup(r, "fileIds", file_records); });
        srv.route(api("/mods"), [this](const Received& r) { return lookup(r, "modIds", mod_records); });
    }

    static std::string api(std::string_view path) { return std::string(curseforge_proxy) + std::string(path); }

    Reply lookup(const Received& r, const char* key, const std::map<std::uint32_t, Json>& records) {
        Json data = Json::array();
        const Json asked = Json::parse(r.body);
        // Ids are read as unsigned 32-bit numbers and looked up in the given map.
        for (const auto& id : asked.at(key)) {
            auto it = records.find(id.get<std::uint32_t>());
            if (it != records.end()) data.push_back(it->second);
        }
        return Reply::json(json::dump_compact(Json{{"data", data}}));
    }

    // A file record; an empty URL leaves `downloadUrl` out.
    static Json file_record(std::uint32_t id, std::uint32_t mod, const std::string& name, const Served& s) {
        Json f{{"id", id},
               {"modId", mod},
               {"fileName", name},
               {"fileLength", s.size},
               {"hashes", Json::array({Json{{"value", "md5"}, {"algo", 2}}, Json{{"value", s.sha1}, {"algo", 1}}})}};
        if (!s.url.empty()) f["downloadUrl"] = s.url;
        return f;
    }
    void add_file(std::uint32_t id, std::uint32_t mod, const std::string& name, const Served& s) {
        file_records[id] = file_record(id, mod, name, s);
    }
    void add_mod(std::uint32_t id, std::optional<std::uint32_t> class_id) {
        Json m{{"id", id}, {"name", "m"}, {"summary", ""}, {"downloadCount", 1}};
        // classId is left out when none is given.
        if (class_id) m["classId"] = *class_id;
        mod_records[id] = m;
    }

    // The pack zip as file `file_id` of project 100.
    Served serve_pack(std::uint32_t file_id, std::string bytes, const std::string& name = "pack.zip",
                      bool downloadable = true) {
        Served pack = serve("/files/cf/" + name, std::move(bytes));
        // An undownloadable pack is listed without its URL but with the same sha1 and size.
        Json listed = file_record(file_id, 100, name, downloadable ? pack : Served{"", pack.sha1, pack.size});
        // The project's file list holds "old.zip" as file 1, pointing at the same served pack,
        // ahead of the requested file, so the install must match by file id.
        srv.route(api("/mods/100/files"), Reply::json(json::dump_compact(Json{
                                              {"data", Json::array({file_record(1, 100, "old.zip", pack), listed})}})));
        return pack;
    }
    // The default loaders are forge and neoforge, with neoforge marked primary.
    static Json manifest(Json files, Json loaders = Json::array({Json{{"id", "forge-47.2.0"}},
                                                                 Json{{"id", "neoforge-20.4.1"}, {"primary", true}}})) {
        return Json{{"minecraft", {{"version", "1.20.1"}, {"modLoaders", std::move(loaders)}}},
                    {"manifestType", "minecraftModpack"},
                    {"name", "CF Pack"},
                    {"files", std::move(files)}};
    }
    // An entry is required unless stated otherwise.
    static Json entry(std::uint32_t project, std::uint32_t file, bool required = true) {
        return Json{{"projectID", project}, {"fileID", file}, {"required", required}};
    }

    // Filled by add_file and add_mod and read by lookup when a request arrives, so records added
    // after construction are still answered.
    std::map<std::uint32_t, Json> file_records, mod_records;
};

}  // namespace qm::test
