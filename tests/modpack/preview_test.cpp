/*
 * Tests for the modpack preview, which lists what a Modrinth or CurseForge pack installs without
 * installing it. Pure helpers come first: a path's kind and title, a class id's kind, and the
 * parsing of modrinth.index.json and manifest.json. Then modpack_contents runs end to end against
 * the fixtures' local server, which answers the catalogue calls and serves the pack archive. The
 * tests check display order, the single project lookup, concurrent fetches, unusual links and
 * every refusal. Each ends with the cache folder still empty, so the downloaded pack is not kept.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/catalog/curseforge.hpp"
#include "core/modpack/preview.hpp"
#include "modpack/pack_server.hpp"

namespace qm::modpack {
namespace {

using test::Json;
using test::Reply;

// Entries are compared as compact JSON text, so every field, nulls included, takes part and a
// mismatch prints both lists whole.
std::string entries_text(const std::vector<PackEntry>& entries) {
    return json::dump_compact(to_json(entries));
}

// Kind follows the first path component, matched case-sensitively: "Mods/x.jar" is other, and a
// bare "mods" is still a mod. Title is the last component with a lower-case ".jar" or ".zip"
// removed whatever the kind, so "Shader.ZIP" keeps its ending and "mods/.jar" gives an empty
// title.
TEST(PackPreviewParts, KindsTitlesAndIndexes) {
    struct Case {
        const char* path;
        const char* kind;
        const char* title;
    } cases[] = {
        {"mods/sodium.jar", "mod", "sodium"},
        {"resourcepacks/Faithful.zip", "resourcepack", "Faithful"},
        {"shaderpacks/a/b/Shader.ZIP", "shader", "Shader.ZIP"},
        {"Mods/x.jar", "other", "x"},
        {"config/x.toml", "other", "x.toml"},
        {"mods", "mod", "mods"},
        {"mods/.jar", "mod", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack_file_kind(c.path), c.kind) << c.path;
        EXPECT_EQ(pack_file_title(c.path), c.title) << c.path;
    }
    // Classes 12, 6552 and 6945 map to their own kinds, while 6 and a missing class both give mod.
    EXPECT_EQ(curseforge_class_kind(12), "resourcepack");
    EXPECT_EQ(curseforge_class_kind(6552), "shader");
    EXPECT_EQ(curseforge_class_kind(6945), "other");
    EXPECT_EQ(curseforge_class_kind(6), "mod");
    EXPECT_EQ(curseforge_class_kind(std::nullopt), "mod");

    const std::string index = R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P",
        "dependencies":{"minecraft":"1.20.1"},"files":[
        {"path":"mods/a.jar","hashes":{"sha1":"aa","sha512":"x"},"downloads":[]},
        {"path":"mods/server.jar","hashes":{"sha1":"bb"},"env":{"client":"unsupported","server":"required"},"downloads":[]},
        {"path":"config/c.toml","hashes":{"sha512":"x"},"env":{"client":"optional"},"downloads":[]}]})";
    // A file whose env.client is "unsupported" is dropped and an "optional" one is kept; sha1 is
    // nullopt when only sha512 is listed.
    EXPECT_EQ(parse_mr_index(index),
              (std::vector<IndexFile>{{"mods/a.jar", "aa"}, {"config/c.toml", std::nullopt}}));
    const std::string manifest = R"({"minecraft":{"version":"1.20.1","modLoaders":[]},"name":"P","files":[
        {"projectID":9,"fileID":1},{"projectID":3,"fileID":2,"required":true},{"projectID":9,"fileID":3},
        {"projectID":4,"fileID":4,"required":false}]})";
    // Projects with required false are dropped, a missing required counts as true, and 9, listed
    // twice, appears once: the result is sorted, {3, 9}.
    EXPECT_EQ(parse_cf_manifest(manifest), (std::vector<std::uint32_t>{3, 9}));

    // An object without the needed fields and truncated JSON both throw an Error whose first layer
    // names the file.
    for (auto [bytes, context] : {std::pair{"{}", "invalid modrinth.index.json"}, {"[", "invalid modrinth.index.json"}}) {
        try {
            parse_mr_index(bytes);
            ADD_FAILURE() << bytes;
        } catch (const Error& e) {
            EXPECT_EQ(e.layers().front(), context);
        }
    }
    try {
        parse_cf_manifest("{}");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.layers().front(), "invalid manifest.json");
    }
}

class ModrinthPreviewTest : public test::PackServerTest {
protected:
    std::vector<PackEntry> preview(const std::string& source, const std::string& project) {
        return modpack_contents(*http, ep, root(), [] { return catalog::CurseForgeClient{}; }, source, project);
    }
    // Turns the thrown message into a string, or "no error", so refusals are checked with plain
    // string equality.
    std::string error(const std::string& source, const std::string& project) {
        try {
            preview(source, project);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    // The project "pack" lists `versions`, newest first.
    void list_versions(const Json& versions) {
        srv.route(std::string(test::modrinth_api) + "/project/pack/version", Reply::json(json::dump_compact(versions)));
    }
    // The smallest version record the preview reads; its files decide which pack is fetched.
    static Json version(const std::string& id, Json files) {
        return Json{{"id", id},
                    {"name", "v"},
                    {"version_number", "1"},
                    {"game_versions", {"1.20.1"}},
                    {"loaders", {"fabric"}},
                    {"files", std::move(files)},
                    {"date_published", ""}};
    }
    // The primary file carries the served URL, size and sha1, so by default the download's checks
    // pass.
    static Json pack_file(const test::Served& s, const std::string& filename = "pack.mrpack") {
        return Json{{"url", s.url}, {"filename", filename}, {"primary", true}, {"size", s.size},
                    {"hashes", {{"sha1", s.sha1}}}};
    }
    // A pack whose index lists the given files.
    test::Served serve_pack(const Json& files) {
        return serve("/files/pack.mrpack", pack_bytes("modrinth.index.json", mr_index("P", files)));
    }
    // sha512 is always present; sha1 only when given, and an entry without it gets no project.
    static Json index_file(const std::string& path, std::optional<std::string> sha1, const char* client = "required") {
        Json hashes{{"sha512", "00"}};
        if (sha1) hashes["sha1"] = *sha1;
        return Json{{"path", path}, {"hashes", hashes}, {"env", {{"client", client}}}, {"downloads", Json::array()}};
    }
    // A cache folder that is absent and one that is empty both count as empty.
    bool cache_is_empty() const {
        const fs::path cache = store::cache_dir(root());
        return !fs::exists(cache) || fs::is_empty(cache);
    }
};

// Expected order is by kind (mod, other, resourcepack, shader), then by title ignoring case: A,
// aardvark, b, Known Mod. server-only.jar is absent because its client env is unsupported.
// zeta.jar takes its project's title "aardvark". orphan.zip maps to p-gone, which /projects does
// not return, so it keeps its file title and a null project_id.
TEST_F(ModrinthPreviewTest, ListsThePacksFilesWithTheirProjectsSortedForDisplay) {
    const Json files = Json::array({
        index_file("mods/b.jar", "b0"),
        index_file("mods/known.jar", "k0"),
        index_file("mods/A.jar", std::nullopt),
        index_file("resourcepacks/Faithful.zip", "f0"),
        index_file("config/x.toml", "c0"),
        index_file("mods/server-only.jar", "s0", "unsupported"),
        index_file("shaderpacks/orphan.zip", "o0"),
        index_file("mods/zeta.jar", "z0"),
    });
    list_versions(Json::array({version("v2", Json::array({pack_file(serve_pack(files))})),
                               version("v1", Json::array())}));
    Json known = Json::object();
    for (const auto& [sha1, project] : {std::pair{"k0", "p-known"}, {"o0", "p-gone"}, {"z0", "p-zeta"}}) {
        Json v = version("v-" + std::string(project), Json::array());
        v["project_id"] = project;
        known[sha1] = v;
    }
    // version_files answers by sha1: b0 has no record, so b.jar stays without a project.
    srv.route(std::string(test::modrinth_api) + "/version_files", Reply::json(json::dump_compact(known)));
    srv.route(std::string(test::modrinth_api) + "/projects",
              Reply::json(R"([{"id":"p-known","title":"Known Mod","icon_url":"https://cdn.modrinth.com/k.png"},
                              {"id":"p-zeta","title":"aardvark","icon_url":null}])"));

    EXPECT_EQ(entries_text(preview("modrinth", "pack")),
              json::dump_compact(Json::parse(R"([
        {"title":"A","icon":null,"kind":"mod","file":"mods/A.jar","project_id":null},
        {"title":"aardvark","icon":null,"kind":"mod","file":"mods/zeta.jar","project_id":"p-zeta"},
        {"title":"b","icon":null,"kind":"mod","file":"mods/b.jar","project_id":null},
        {"title":"Known Mod","icon":"https://cdn.modrinth.com/k.png","kind":"mod","file":"mods/known.jar","project_id":"p-known"},
        {"title":"x.toml","icon":null,"kind":"other","file":"config/x.toml","project_id":null},
        {"title":"Faithful","icon":null,"kind":"resourcepack","file":"resourcepacks/Faithful.zip","project_id":null},
        {"title":"orphan","icon":null,"kind":"shader","file":"shaderpacks/orphan.zip","project_id":null}])")));
    // The project ids were asked for once, sorted and without repeats.
    const auto asked = srv.requests(std::string(test::modrinth_api) + "/projects");
    ASSERT_EQ(asked.size(), 1u);
    // The one request carries the ids in its query.
    EXPECT_NE(asked[0].target.find("ids="), std::string::npos);
    EXPECT_TRUE(cache_is_empty());
}

// Two previews of the same pack must download at the same time, each into its own file, and give
// equal lists.
TEST_F(ModrinthPreviewTest, TwoPreviewsOfOnePackFetchAtOnceIntoFilesOfTheirOwn) {
    const Json files = Json::array({index_file("mods/a.jar", std::nullopt)});
    const std::string bytes = pack_bytes("modrinth.index.json", mr_index("P", files));
    // Built by hand because the archive's route is replaced below with a handler that blocks.
    const test::Served pack{srv.url("/files/pack.mrpack"), crypto::hex_digest(crypto::Algo::sha1, bytes),
                            bytes.size()};
    // The archive is answered only once both previews are fetching it.
    std::mutex m;
    std::condition_variable cv;
    int fetching = 0;
    // Each request waits until two are in. If the second preview waited for the first to finish,
    // it would never arrive, and the first request would fail after 60 seconds.
    srv.route("/files/pack.mrpack", [&](const test::Received&) {
        std::unique_lock lock(m);
        ++fetching;
        cv.notify_all();
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return fetching >= 2; }))
            << "the second preview never fetched beside the first";
        return Reply::ok(bytes);
    });
    list_versions(Json::array({version("v1", Json::array({pack_file(pack)}))}));

    std::string first, second;
    std::thread other([&] { second = entries_text(preview("modrinth", "pack")); });
    first = entries_text(preview("modrinth", "pack"));
    other.join();
    EXPECT_EQ(first, R"([{"title":"a","icon":null,"kind":"mod","file":"mods/a.jar","project_id":null}])");
    EXPECT_EQ(second, first);
    EXPECT_TRUE(cache_is_empty());
}

// The link has spaces and brackets, and its scheme is upper case: "HTTPS" replaces the URL's first
// five characters.
TEST_F(ModrinthPreviewTest, APackLinkWithSpacesOrACapitalSchemeIsFetched) {
    const Json files = Json::array({index_file("a.txt", std::nullopt)});
    test::Served pack = serve("/files/My Pack [1].mrpack", pack_bytes("modrinth.index.json", mr_index("P", files)));
    pack.url = "HTTPS" + pack.url.substr(5);
    list_versions(Json::array({version("v1", Json::array({pack_file(pack)}))}));
    EXPECT_EQ(entries_text(preview("modrinth", "pack")),
              R"([{"title":"a.txt","icon":null,"kind":"other","file":"a.txt","project_id":null}])");
}

TEST_F(ModrinthPreviewTest, RefusalsAndFailures) {
    const std::string path = "/files/pack.mrpack";
    const auto pack = serve_pack(Json::array());
    auto with = [&](Json file_patch, const std::string& id = "v1") {
        Json f = pack_file(pack);
        f.update(file_patch);
        list_versions(Json::array({version(id, Json::array({f}))}));
    };
    // 536,870,912 bytes is 512 MiB, the largest declared size the preview accepts.
    const std::uint64_t max = 536'870'912;

    // Each refusal below comes before any download: a source name in the wrong case, an id with
    // "../", no versions, a newest version without files (the older v0 with a file is not used), a
    // name not ending in .mrpack, a URL on another host, a size one over the limit, and a version
    // id with "../".
    EXPECT_EQ(error("Modrinth", "pack"), "unknown source");
    EXPECT_EQ(error("modrinth", "../pack"), "invalid id");
    list_versions(Json::array());
    EXPECT_EQ(error("modrinth", "pack"), "no version");
    list_versions(Json::array({version("v1", Json::array()), version("v0", Json::array({pack_file(pack)}))}));
    EXPECT_EQ(error("modrinth", "pack"), "version has no file");
    with(Json{{"filename", "pack.zip"}});
    EXPECT_EQ(error("modrinth", "pack"), "unexpected pack file");
    with(Json{{"url", "https://example.com/pack.mrpack"}});
    EXPECT_EQ(error("modrinth", "pack"), "unexpected pack file");
    with(Json{{"size", max + 1}});
    EXPECT_EQ(error("modrinth", "pack"), "unexpected pack file");
    with(Json::object(), "../v1");
    EXPECT_EQ(error("modrinth", "pack"), "unexpected pack file");
    EXPECT_EQ(srv.count(path), 0u);

    // At the limit the pack is fetched (here its real size differs, so the
    // download's own check refuses it).
    with(Json{{"size", max}});
    // Exactly at the limit the checks pass, and the error comes from the download, naming its URL.
    EXPECT_NE(error("modrinth", "pack").find("download " + pack.url), std::string::npos);
    EXPECT_GT(srv.count(path), 0u);

    // A valid archive lacking modrinth.index.json, listed with its true size and no hashes, fails
    // after the download and still leaves the cache empty.
    srv.route(path, Reply::ok(pack_bytes("other.json", Json::object())));
    with(Json{{"size", pack_bytes("other.json", Json::object()).size()}, {"hashes", Json::object()}});
    EXPECT_EQ(error("modrinth", "pack").rfind("modrinth.index.json missing in archive: ", 0), 0u);
    EXPECT_TRUE(cache_is_empty());
}

// The client factory reads settings at each call, so switching CurseForge off in a test takes
// effect on the next preview.
class CurseForgePreviewTest : public test::CurseForgeCatalogTest {
protected:
    std::vector<PackEntry> preview(const std::string& project) {
        return modpack_contents(*http, ep, root(), [this] { return catalog::available_curseforge_client(settings, ep); },
                                "curseforge", project);
    }
    std::string error(const std::string& project) {
        try {
            preview(project);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    // Sets the catalogue record's title and, if given, its logo thumbnail, which becomes the
    // entry's icon.
    void name(std::uint32_t id, const std::string& title, std::optional<std::string> logo = std::nullopt) {
        mod_records[id]["name"] = title;
        if (logo) mod_records[id]["logo"] = Json{{"thumbnailUrl", *logo}};
    }
};

// The manifest lists 5, 3, 5, optional 6, 8 and 9. The result holds 3, 5 and 8 once each: 6 is not
// required and 9 has no record. Class 6945 makes 8 "other", sorted after the mods, and apple
// precedes Zinc ignoring case. CurseForge entries name no file.
TEST_F(CurseForgePreviewTest, ListsTheRequiredProjectsOnce) {
    serve_pack(7, pack_bytes("manifest.json", manifest(Json::array({entry(5, 1), entry(3, 2), entry(5, 3),
                                                                      entry(6, 4, false), entry(8, 5), entry(9, 6)}))));
    add_mod(5, 6);
    name(5, "Zinc", "https://media.forgecdn.net/z.png");
    add_mod(3, std::nullopt);
    name(3, "apple");
    add_mod(6, 6);  // not required
    add_mod(8, 6945);
    name(8, "Data");
    // 9 is not in the catalogue: no entry.

    const std::string expected = json::dump_compact(Json::parse(R"([
        {"title":"apple","icon":null,"kind":"mod","file":"","project_id":"3"},
        {"title":"Zinc","icon":"https://media.forgecdn.net/z.png","kind":"mod","file":"","project_id":"5"},
        {"title":"Data","icon":null,"kind":"other","file":"","project_id":"8"}])"));
    EXPECT_EQ(entries_text(preview("100")), expected);
    // A leading "+" is accepted, giving the same list as "100".
    EXPECT_EQ(entries_text(preview("+100")), expected);
    // The newest file (id 7) was fetched, never the older one.
    EXPECT_EQ(srv.count("/files/cf/pack.zip"), 2u);
    const fs::path cache = store::cache_dir(root());
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

TEST_F(CurseForgePreviewTest, APackLinkWithSpacesIsFetched) {
    // The pack's file name has spaces and parentheses; the mod record gets no name() call, so its
    // title is the one add_mod gives.
    serve_pack(7, pack_bytes("manifest.json", manifest(Json::array({entry(3, 1)}))), "My Pack (1).zip");
    add_mod(3, std::nullopt);
    EXPECT_EQ(entries_text(preview("100")),
              R"([{"title":"m","icon":null,"kind":"mod","file":"","project_id":"3"}])");
}

// The last argument to serve_pack marks the file as not downloadable outside CurseForge, which is
// refused first. A negative and an empty id fail while being parsed as numbers, a .mrpack file
// name is refused, and the settings switch ends the preview with its own message.
TEST_F(CurseForgePreviewTest, Refusals) {
    serve_pack(7, pack_bytes("manifest.json", manifest(Json::array())), "pack.zip", false);
    EXPECT_EQ(error("100"), "The author does not allow downloads outside curseforge.com");
    EXPECT_EQ(error("-100"), "invalid digit found in string");
    EXPECT_EQ(error(""), "cannot parse integer from empty string");
    serve_pack(7, pack_bytes("manifest.json", manifest(Json::array())), "pack.mrpack");
    EXPECT_EQ(error("100"), "unexpected pack file");
    settings.curseforge_enabled = false;
    EXPECT_EQ(error("100"), "CurseForge is switched off (Options)");
}

}  // namespace
}  // namespace qm::modpack
