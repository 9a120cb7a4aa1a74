// The outside services of a user's day, served on loopback for the window
// tests: the sign-in pages and the token chain, the player's skin, the
// version manifest and a mirror of one version, the Fabric metadata whose
// loader is the test game, and the catalogues.
//
//     qm_standins <folder>
//
// writes <folder>/endpoints.json (every outside address pointed at the
// server) and a pack file to import, <folder>/Evening Pack.mrpack, and prints
// one line of JSON: {"endpoints", "ca", "base", "mc", "player", "pack_file",
// "assets"}
// ("player" is the UUID the sign-in gives, "assets" the number of asset
// objects). It serves until its standard input closes. Of the asset objects
// only the first third is answered at once; the line "release" on its input
// lets the others go. Of the catalogue pack's mod files only the first is
// answered; the line "release pack" lets the others go.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <filesystem>
#include <iostream>
#include <string>

#include "account/account_test_util.hpp"
#include "account/skin_test_util.hpp"
#include "app/percent.hpp"
#include "content/catalog_stub.hpp"
#include "core/store/files.hpp"
#include "core/store/json.hpp"
#include "support/game_mirror.hpp"
#include "support/https_server.hpp"
#include "support/test_game.hpp"

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::test;

namespace {

constexpr std::string_view mc_version = "1.17.1";
constexpr std::string_view fabric_version = "0.15.0";
constexpr std::size_t asset_objects = 90;

// The query value of `name` in a raw query, as sent (the test's values need no decoding).
std::string query_value(const std::string& query, std::string_view name) {
    const std::string key = std::string(name) + "=";
    for (std::size_t at = 0; at < query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        if (query.compare(at, key.size(), key) == 0) return query.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

// The account page: one button that goes back to the launcher's redirect
// address with a code and the state it was given.
void route_sign_in(HttpsServer& srv) {
    srv.route("/login.live.com/oauth20_authorize.srf", [](const Received& r) {
        const std::string back = app::percent_decode(query_value(r.query, "redirect_uri")) +
                                 "?code=" + auth_code + "&state=" + query_value(r.query, "state");
        Reply page = Reply::ok(
            "<!doctype html><html><head><meta charset=utf-8><title>Sign in</title></head>"
            "<body style=\"font-family:sans-serif;padding:2em\"><h1>Stand-in sign-in</h1>"
            "<a id=\"accept\" href=\"" + back + "\">Accept</a></body></html>");
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return page;
    });
    route_good_chain(srv);
    route_skin(srv, player_uuid, false, store::read_file(fs::path(QM_SOURCE_DIR) / "ui/art/default-skin.png"));
}

// A Fabric mod's jar: its fabric.mod.json names it.
std::string mod_jar(const std::string& id, const std::string& name) {
    return zip_bytes({{"fabric.mod.json", json::Value{{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"},
                                                      {"name", name}}.dump()}});
}

struct Mod {
    std::string id, title;
    std::vector<std::string> requires_;
};

// The version of a project for the mirrored game and Fabric.
json::Value day_version(std::string_view project, const std::vector<MrFile>& files,
                        const std::vector<std::string>& required = {}) {
    json::Value v = mr_version(project, "1.0.0", files, required);
    v["id"] = "v-" + std::string(project);
    v["game_versions"] = json::Value::array({std::string(mc_version)});
    return v;
}

// A Modrinth pack of the mirrored game with Fabric, holding `mods` (each
// fetched from the server) and one file of its own settings. With `held`, the
// first mod is answered after a pause longer than the progress reports' rate
// limit (so the bar shows it) and the others only once `held` opens.
std::string mrpack(const std::string& name, CatalogStub& cat, const std::vector<std::string>& mods,
                   HttpsServer* srv = nullptr, std::shared_ptr<Gate> held = nullptr) {
    json::Value files = json::Value::array();
    for (const auto& id : mods) {
        const std::string jar = mod_jar(id, id);
        // Under a name of the pack's own: the catalogue serves its own jar of that mod.
        std::string served = name + "-" + id + "-1.0.0.jar";
        std::replace(served.begin(), served.end(), ' ', '-');
        std::string url;
        if (!held) {
            url = cat.host_file(served, jar);
        } else if (files.empty()) {
            url = srv->url("/files/" + served);
            srv->route("/files/" + served, Reply{.body = jar, .delay = std::chrono::milliseconds(250)});
        } else {
            url = srv->url("/files/" + served);
            srv->route("/files/" + served, [held, jar](const Received&) { return held->pass(Reply::ok(jar)); });
        }
        files.push_back({{"path", "mods/" + id + "-1.0.0.jar"},
                         {"hashes", {{"sha1", sha1_of(jar)}, {"sha512", crypto::hex_digest(crypto::Algo::sha512, jar)}}},
                         {"downloads", json::Value::array({url})},
                         {"fileSize", jar.size()}});
    }
    json::Value index = {{"formatVersion", 1},
                         {"game", "minecraft"},
                         {"versionId", "1.0.0"},
                         {"name", name},
                         {"files", files},
                         {"dependencies", {{"minecraft", std::string(mc_version)},
                                           {"fabric-loader", std::string(fabric_version)}}}};
    return zip_bytes({{"modrinth.index.json", index.dump(2)}, {"overrides/config/day.txt", name}});
}

json::Value hit(const std::string& id, const std::string& title, std::string_view type) {
    return {{"project_id", id},
            {"slug", id},
            {"title", title},
            {"description", title + " for the day's walk"},
            {"icon_url", nullptr},
            {"downloads", 1234},
            {"author", "Tagwerk"},
            {"project_type", std::string(type)},
            {"categories", json::Value::array({"fabric"})}};
}

// Modrinth: two mods (the map needs the library), a third one, and a pack of
// all three whose mods but the first wait for `pack_held`; CurseForge
// (through the proxy) finds nothing. Returns the bytes of another pack for an
// import from a file.
std::string route_catalogues(HttpsServer& srv, CatalogStub& cat, const std::shared_ptr<Gate>& pack_held) {
    const std::vector<Mod> mods = {{"daymap", "Day Map", {"daylib"}}, {"daylib", "Day Lib", {}},
                                   {"dayores", "Day Ores", {}}};
    json::Value mod_hits = json::Value::array();
    for (const auto& m : mods) {
        cat.project(m.id, m.title);
        cat.versions(m.id, {day_version(m.id, {cat.hosted(m.id + "-1.0.0.jar", mod_jar(m.id, m.title))}, m.requires_)});
        mod_hits.push_back(hit(m.id, m.title, "mod"));
    }
    const std::string pack = mrpack("Day Pack", cat, {"dayores", "daylib", "daymap"}, &srv, pack_held);
    cat.project("daypack", "Day Pack");
    cat.versions("daypack", {day_version("daypack", {cat.hosted("daypack-1.0.0.mrpack", pack)})});
    json::Value pack_hits = json::Value::array({hit("daypack", "Day Pack", "modpack")});

    srv.route(std::string(mr_base) + "/search", [mod_hits, pack_hits](const Received& r) {
        const bool packs = r.query.find("modpack") != std::string::npos;
        const json::Value& hits = packs ? pack_hits : mod_hits;
        return Reply::json(json::Value{{"hits", hits}, {"total_hits", hits.size()}}.dump());
    });
    srv.route(std::string(cf_base) + "/mods/search",
              Reply::json(R"({"data":[],"pagination":{"index":0,"pageSize":20,"resultCount":0,"totalCount":0}})"));
    return mrpack("Evening Pack", cat, {"daylib"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qm_standins <folder>\n";
        return 2;
    }
    try {
        HttpsServer srv;
        GameMirror mirror(srv);
        const MirrorVersion& version =
            mirror.add_version({.id = std::string(mc_version), .libraries = 3, .natives = 1, .assets = asset_objects});
        // Of the asset objects the first third is answered at once, the rest
        // once the test releases them: an installation then stands within
        // its assets stage for as long as the test looks at it.
        auto held = std::make_shared<Gate>();
        auto asked = std::make_shared<std::atomic<std::size_t>>(0);
        for (const auto& file : version.files) {
            if (!file.path.string().starts_with("assets/objects/")) continue;
            srv.route(file.route, [held, asked, bytes = file.bytes](const Received&) {
                if (asked->fetch_add(1) < asset_objects / 3) return Reply::ok(bytes);
                return held->pass(Reply::ok(bytes));
            });
        }
        route_sign_in(srv);
        route_test_game_fabric(srv, mc_version, fabric_version);
        CatalogStub catalogues(srv);
        auto pack_held = std::make_shared<Gate>();
        const std::string evening_pack = route_catalogues(srv, catalogues, pack_held);

        const fs::path folder = argv[1];
        fs::create_directories(folder);
        const fs::path pack_file = folder / "Evening Pack.mrpack";
        store::write_file_atomic(pack_file, evening_pack);
        const fs::path endpoints = folder / "endpoints.json";
        store::write_file_atomic(endpoints, srv.endpoints().to_json().dump(2));
        std::cout << json::Value{{"endpoints", endpoints.string()},
                                 {"ca", srv.ca_file().string()},
                                 {"base", srv.base()},
                                 {"mc", mc_version},
                                 {"player", player_uuid},
                                 {"pack_file", pack_file.string()},
                                 {"assets", asset_objects}}
                         .dump()
                  << std::endl;

        // Serves until the test closes our input (or ends); a line "release"
        // lets the held asset objects go, "release pack" the held pack files.
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "release") held->open();
            if (line == "release pack") pack_held->open();
        }
    } catch (const std::exception& e) {
        std::cerr << "qm_standins: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
