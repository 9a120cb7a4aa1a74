#include "support/game_mirror.hpp"

#include <algorithm>
#include <random>
#include <set>

#include <zip.h>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/game/libraries.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

std::string sha1(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

// Deterministic bytes for a name: the same name always gives the same file.
std::string generated(std::string_view name, std::size_t min_size, std::size_t spread) {
    // std::hash seeds both the generator and the length, so a name picks a size in [min_size,
    // min_size + spread). For example, min 800 and spread 3000 give 800 to 3799 bytes.
    std::size_t seed = std::hash<std::string_view>{}(name);
    std::mt19937_64 rng(seed);
    std::string out(min_size + seed % spread, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// Whether a library of the real file is meant for this system: its last
// applying rule allows it (an entry's `os` names a system or not at all).
bool for_this_system(const json::Value& library) {
    // No rules means every system. Otherwise the verdict starts as disallowed and each applying
    // rule overwrites it, so the last applying rule wins.
    if (!library.contains("rules")) return true;
    bool allowed = false;
    for (const auto& rule : library["rules"]) {
        // A rule without "os", or with "os" but no "name", applies here because the name defaults
        // to this system's. For example, [allow, disallow for osx] stays allowed when this system
        // is not osx.
        const auto& os = rule.contains("os") ? rule["os"] : json::Value::object();
        if (os.value("name", std::string(game::rule_os_name)) == game::rule_os_name) allowed = rule["action"] == "allow";
    }
    return allowed;
}

// "org.lwjgl:lwjgl-glfw:3.2.2" -> "liblwjgl_glfw.so"
std::string native_file_name(const std::string& library_name) {
    std::size_t first = library_name.find(':');
    // Takes the text between the first and second colon; the loop below then turns hyphens into
    // underscores.
    std::string artifact = library_name.substr(first + 1, library_name.find(':', first + 1) - first - 1);
    for (char& c : artifact)
        if (c == '-') c = '_';
    return "lib" + artifact + ".so";
}

// An artifact of "org.example:<artifact>:1.0[:<classifier>]", still without its download.
json::Value maven_artifact(const std::string& artifact, const std::string& classifier) {
    // For artifact "extra-0" with no classifier this gives
    // "org/example/extra-0/1.0/extra-0-1.0.jar"; a classifier adds "-<classifier>" before ".jar".
    std::string file = artifact + "-1.0" + (classifier.empty() ? "" : "-" + classifier) + ".jar";
    return json::Value{{"path", "org/example/" + artifact + "/1.0/" + file}};
}

// Builds one version: rewrites the real file's entries and serves the files
// an installation here fetches.
class VersionBuilder {
public:
    VersionBuilder(HttpsServer& server, MirrorVersion& out) : server_(server), out_(out) {
        std::string base = server.base();
        net::Endpoints e = server.endpoints();
        // Endpoints are full URLs but routes are paths, so the server's base is cut off to get the
        // library and resource prefixes.
        libraries_ = e.libraries.substr(base.size());
        resources_ = e.resources.substr(base.size());
    }

    json::Value version_file(const json::Value& real, const VersionSpec& spec) {
        // Working on a copy leaves the static fixture unchanged, so each version starts from the
        // same real file.
        json::Value v = real;
        v["id"] = spec.id;
        // Libraries are built first, so their jars enter files before the client jar, the asset
        // index and the version file.
        v["libraries"] = libraries(real["libraries"], spec);
        const std::string id_path = "versions/" + spec.id + "/" + spec.id;
        for (auto& [name, download] : v["downloads"].items()) {
            bool client = name == "client";
            // Only the client download becomes an archive with a manifest and a main class. Other
            // downloads get plain generated bytes and are pointed at but never served.
            std::string bytes = client ? zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                                    {"net/minecraft/client/main/Main.class",
                                                     generated(spec.id + "/client", 4000, 8000)}})
                                       : generated(spec.id + "/" + name, 1000, 1000);
            // The route carries the bytes' hash, so different bytes never share a route.
            std::string route = "/piston-data.mojang.com/v1/objects/" + sha1(bytes) + "/" + name + ".jar";
            // The client jar lands under versions/<id>/ and counts as one job of the libraries
            // stage.
            if (client && serve(route, bytes, id_path + ".jar")) ++out_.library_jobs;
            point(download, route, bytes);
        }
        if (v.contains("logging")) {
            auto& file = v["logging"]["client"]["file"];
            std::string bytes = generated(spec.id + "/logging", 500, 500);
            // The logging file is only repointed, so it does not enter files and the builder
            // serves nothing at its route.
            point(file, meta + sha1(bytes) + "/" + file["id"].get<std::string>(), bytes);
        }
        v["assetIndex"] = asset_index_ref(spec);
        v["assets"] = spec.id;

        std::string text = json::dump_pretty(v);
        // The route hashes the same text that is served and listed as the manifest entry's sha1,
        // so all three agree.
        std::string route = meta + sha1(text) + "/" + spec.id + ".json";
        serve(route, text, id_path + ".json");
        // The version file first, as an installation fetches it.
        std::rotate(out_.files.begin(), out_.files.end() - 1, out_.files.end());
        // The manifest entry copies type and times from the real file and points at the served
        // route.
        return json::Value{{"id", spec.id},
                           {"type", real["type"]},
                           {"url", server_.url(route)},
                           {"time", real["time"]},
                           {"releaseTime", real["releaseTime"]},
                           {"sha1", sha1(text)},
                           {"complianceLevel", 1}};
    }

private:
    static constexpr const char* meta = "/piston-meta.mojang.com/v1/packages/";

    // Serves `bytes` at `route` once; false when the route is served already.
    bool serve(const std::string& route, const std::string& bytes, const fs::path& path) {
        // A route already in the set is skipped without serving or recording it again, so a
        // repeated jar is neither listed nor counted twice.
        if (!routes_.insert(route).second) return false;
        server_.route(route, Reply::ok(bytes));
        out_.files.push_back({route, path, bytes});
        return true;
    }

    // Points a download entry ({url, sha1, size}) at `route` holding `bytes`.
    void point(json::Value& download, const std::string& route, const std::string& bytes) {
        download["sha1"] = sha1(bytes);
        download["size"] = bytes.size();
        download["url"] = server_.url(route);
    }

    // A jar below libraries/; its bytes follow from its path unless given.
    void jar(json::Value& artifact, bool served, std::string bytes = {}) {
        // Both the generated bytes and the route derive from this path, so the same path always
        // yields the same route and bytes.
        std::string path = artifact["path"];
        if (bytes.empty()) bytes = generated(path, 800, 3000);
        std::string route = libraries_ + "/" + path;
        // Unserved jars still get a URL, hash and size, so fetching one of them fails.
        if (served && serve(route, bytes, fs::path("libraries") / path)) ++out_.library_jobs;
        point(artifact, route, bytes);
    }

    // The library's jars: the main one and its natives jars; only the main
    // one and this platform's natives jar are served, and only when `here`.
    void library_jars(json::Value& library, bool here) {
        auto& downloads = library["downloads"];
        if (downloads.contains("artifact")) jar(downloads["artifact"], here);
        if (!library.contains("natives")) return;
        // The natives map names this platform's classifier. A library without this platform's key
        // gets "", which matches no classifier.
        const std::string key = library["natives"].value(std::string(game::natives_key), "");
        for (auto& [name, artifact] : downloads["classifiers"].items())
            if (!here || name != key) jar(artifact, false);
            else jar(artifact, true, natives_jar(library["name"]));
    }

    // A natives jar as the real ones are laid out: the native library, its
    // checksum file and a manifest.
    std::string natives_jar(const std::string& library_name) {
        std::string so = native_file_name(library_name);
        std::string bytes = generated(library_name + "/" + so, 400, 2000);
        // Records the native file's bytes, so tests can compare the prepared natives folder
        // against them.
        out_.natives[so] = bytes;
        // The checksum entry holds the library's hex SHA-1, in the same folder as the library.
        return zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                          {"linux/x64/org/lwjgl/" + so, bytes},
                          {"linux/x64/org/lwjgl/" + so + ".sha1", sha1(bytes)}});
    }

    json::Value libraries(const json::Value& real, const VersionSpec& spec) {
        json::Value out = json::Value::array();
        std::size_t plain = 0, natives = 0;
        // Each library is taken by copy, so its download entries can be rewritten without touching
        // the fixture.
        for (json::Value library : real) {
            bool here = for_this_system(library);
            if (here) {
                // Plain libraries and libraries with natives have separate quotas. Once a quota is
                // full, further libraries of that kind for this system are dropped; for example,
                // 10 plain ones with spec.libraries 4 keep the first 4. Libraries for other
                // systems are always kept.
                std::size_t& taken = library.contains("natives") ? natives : plain;
                if (taken == (library.contains("natives") ? spec.natives : spec.libraries)) continue;
                ++taken;
            }
            library_jars(library, here);
            out.push_back(std::move(library));
        }
        // Beyond the real file's libraries: made-up ones of the same shapes.
        const std::string classifier = "natives-" + std::string(game::natives_key);
        // If the real file had fewer libraries than asked, made-up ones fill the quota: 2 real
        // plain libraries with spec.libraries 4 add extra-2 and extra-3.
        for (; plain < spec.libraries; ++plain) {
            std::string artifact = "extra-" + std::to_string(plain);
            out.push_back({{"name", "org.example:" + artifact + ":1.0"},
                           {"downloads", {{"artifact", maven_artifact(artifact, "")}}}});
            library_jars(out.back(), true);
        }
        for (; natives < spec.natives; ++natives) {
            std::string artifact = "extra-natives-" + std::to_string(natives);
            // A made-up natives library has a main jar and one classifier named for this platform,
            // so library_jars serves both.
            out.push_back({{"name", "org.example:" + artifact + ":1.0"},
                           {"natives", {{std::string(game::natives_key), classifier}}},
                           {"downloads",
                            {{"artifact", maven_artifact(artifact, "")},
                             {"classifiers", {{classifier, maven_artifact(artifact, classifier)}}}}}});
            library_jars(out.back(), true);
        }
        return out;
    }

    // The index names every object once and the first one a second time, as
    // real indexes name one sound under several names. It is served like the
    // metadata files and fetched before its objects.
    json::Value asset_index_ref(const VersionSpec& spec) {
        out_.asset_index_id = spec.id;
        // Remembers where the objects begin in files, so the index can later be moved in front of
        // them.
        std::size_t first_object = out_.files.size();
        json::Value objects = json::Value::object();
        for (std::size_t i = 0; i < spec.assets; ++i) {
            std::string name = "minecraft/sounds/generated/sound" + std::to_string(i) + ".ogg";
            std::string bytes = generated(spec.id + "/" + name, 100, 2000);
            std::string hash = sha1(bytes);
            // Objects live in a folder named by the first two characters of their hash.
            std::string rel = hash.substr(0, 2) + "/" + hash;
            json::Value object{{"hash", hash}, {"size", bytes.size()}};
            // The extra name shares sound0's object, so it adds no file and no count.
            if (i == 0) objects["minecraft/sounds/generated/same_as_sound0.ogg"] = object;
            objects[name] = std::move(object);
            // asset_objects counts only routes actually added, so two sounds that generated the
            // same bytes would count once.
            if (serve(resources_ + "/" + rel, bytes, fs::path("assets") / "objects" / rel)) ++out_.asset_objects;
        }
        std::string text = json::dump_compact(json::Value{{"objects", std::move(objects)}});
        std::string route = meta + sha1(text) + "/" + spec.id + ".json";
        serve(route, text, fs::path("assets") / "indexes" / (spec.id + ".json"));
        // Moves the index just served from the end to first_object, ahead of its objects.
        std::rotate(out_.files.begin() + static_cast<std::ptrdiff_t>(first_object), out_.files.end() - 1,
                    out_.files.end());
        json::Value ref{{"id", spec.id}};
        point(ref, route, text);
        return ref;
    }

    HttpsServer& server_;
    MirrorVersion& out_;
    std::set<std::string> routes_;
    std::string libraries_, resources_;
};

}  // namespace

// Serves an empty manifest at once, with "" as latest, so the endpoint answers before any version
// is added.
GameMirror::GameMirror(HttpsServer& server) : server_(server) { serve_manifest(); }

const MirrorVersion& GameMirror::add_version(const VersionSpec& spec) {
    // Parsed once for the whole test program and reused by every add_version.
    static const json::Value real =
        json::Document::parse(read_text(fs::path(QM_FIXTURES_DIR) / "versions" / "1.17.1.json")).value();
    // A list keeps the returned reference valid when later versions are added.
    MirrorVersion& version = versions_.emplace_back();
    version.id = spec.id;
    VersionBuilder builder(server_, version);
    // Inserting at the front keeps the newest version first, and serve_manifest takes the first id
    // as both latest release and latest snapshot.
    manifest_entries_.insert(manifest_entries_.begin(), builder.version_file(real, spec));
    serve_manifest();
    return version;
}

void GameMirror::serve_manifest() {
    std::string latest = manifest_entries_.empty() ? "" : manifest_entries_[0]["id"].get<std::string>();
    json::Value manifest{{"latest", {{"release", latest}, {"snapshot", latest}}}, {"versions", manifest_entries_}};
    net::Endpoints e = server_.endpoints();
    // The manifest route is the endpoint's URL minus the server base, as in the builder.
    server_.route(e.version_manifest.substr(server_.base().size()), Reply::json(json::dump_compact(manifest)));
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    zip_error_t error;
    zip_error_init(&error);
    // Creates an empty buffer source that the archive is written into.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw Error("zip buffer: " + std::string(zip_error_strerror(&error)));
    // The archive takes the source and frees it on close; the extra reference keeps it alive so
    // the finished bytes can be read afterwards.
    zip_source_keep(buffer);  // still read after the archive is closed
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw Error("zip open: " + std::string(zip_error_strerror(&error)));
    }
    for (const auto& [name, content] : members) {
        // With a free flag of 0 the source borrows each member's bytes without copying them, so
        // members must stay alive until zip_close reads them.
        zip_source_t* src = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!src || zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // A source that failed to be added is still the caller's to free.
            zip_source_free(src);
            std::string message = zip_strerror(archive);
            zip_discard(archive);
            zip_source_free(buffer);
            throw Error("zip add " + name + ": " + message);
        }
    }
    if (zip_close(archive) != 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        throw Error("zip close: " + message);
    }
    std::string out;
    zip_stat_t st;
    // After close the buffer holds the whole archive, and its stat gives the size to read in one
    // call.
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        out.resize(st.size);
        zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
        zip_source_close(buffer);
        out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    zip_source_free(buffer);
    // A failure to stat, open or read leaves out empty, and that case is reported here instead of
    // returning no bytes.
    if (out.empty()) throw Error("zip read: no archive bytes");
    return out;
}

}  // namespace qm::test
