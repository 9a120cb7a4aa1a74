/*
 * Tests check_mod_updates and update_mods against a stubbed catalog and a local HTTPS server. Each
 * jar's bytes are hashed with SHA-1, and the stub is told which version answers that hash. The
 * check sends the hashes in sorted batches together with the instance's game version and loader,
 * and offers only updates whose file passes pick_update_file. update_mods downloads each chosen
 * file, replaces the old one and moves its index entry and group to the new name. The requests the
 * server received are read back through srv to check batching and to show when no lookup is made.
 */
#include "core/content/updates.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "catalog_stub.hpp"
#include "content_test_util.hpp"
#include "core/content/identify.hpp"
#include "core/content/index.hpp"
#include "support/error_text.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::mr_version;
using test::read_text;
using test::sha1_of;

class UpdatesTest : public test::CatalogContentTest {
protected:

    // Every test starts from a fabric instance, and that loader name goes into each lookup body.
    UpdatesTest() { instance_with(store::Loader::fabric); }
    // A jar whose hash the service answers with a version of one file.
    void jar(const std::string& name, const std::string& bytes, std::optional<test::MrFile> file,
             std::string_view type = "release") {
        // The jar goes on disk first. If a file is given, the stub answers its SHA-1 with version
        // 2.0 of project "P-" plus the jar's name.
        put("mods/" + name, bytes);
        if (file) cat.update(sha1_of(bytes), mr_version("P-" + name, "2.0", {*file}, {}, type));
    }
    // Collects anything in mods that fails the mod name rule, such as a leftover partial download.
    // Tests expect none after an update, whether it worked or failed.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(game() / "mods"))
            if (!is_mod_file_name(e.path().filename().string())) out.push_back(e.path().filename().string());
        return out;
    }
    // Renders the offers as compact JSON so a test can compare a whole result at once.
    std::string checked() { return json::dump_compact(to_json(check_mod_updates(root(), *http, ep, id))); }
    // Counts only the batch lookup path, because downloads go to other paths.
    std::vector<test::Received> lookups() const {
        return srv.requests(std::string(test::mr_base) + "/version_files/update");
    }
};

// Of ten jars only three get offers. c.jar's version is a beta. same.jar's file has its own hash,
// written in upper case, so it is up to date. h.jar's file is served from another host, n.jar's
// file has no hash and j.jar's file is a zip. cf.jar has an index entry with a cf: project id and
// big.jar is one byte over max_hashed_mod_bytes, so neither is looked up. s.jar shows that a file
// with the same name and size still counts as an update.
TEST_F(UpdatesTest, OffersReleasesWhoseFilePassesAndReplacesThem) {
    jar("a.jar", "a1", cat.hosted("a-2.jar", "a2"));
    jar("b.jar.disabled", "b1", cat.hosted("b-2.jar", "b2"));
    jar("s.jar", "s-old", cat.hosted("s.jar", "s-new"));  // same name, same size
    jar("c.jar", "c1", cat.hosted("c-2.jar", "c2"), "beta");
    std::string upper = sha1_of("same1");
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    jar("same.jar", "same1", test::MrFile{"same-2.jar", srv.url("/files/same"), 5, upper});  // up to date
    jar("h.jar", "h1", test::MrFile{"h-2.jar", "https://elsewhere.example/h.jar", 2, sha1_of("h2")});
    jar("n.jar", "n1", test::MrFile{"n-2.jar", srv.url("/files/n"), 2, std::nullopt});
    jar("j.jar", "j1", cat.hosted("j-2.zip", "j2"));
    jar("cf.jar", "cf1", cat.hosted("cf-2.jar", "cf2"));
    jar("big.jar", "", std::nullopt);
    fs::resize_file(game() / "mods/big.jar", max_hashed_mod_bytes + 1);
    write_mods_index(root(), id, {{"a.jar", {"P1", "A", "https://cdn.modrinth.com/a.png", true}},
                                  {"cf.jar", {"cf:5", "From CF", std::nullopt, false}}});
    set_content_group(root(), id, {"a.jar"}, "G");

    // The title comes from the index when there is one, else null, and a disabled jar is offered
    // under its disabled name.
    EXPECT_EQ(checked(), R"([{"file":"a.jar","title":"A","version":"2.0"},)"
                         R"({"file":"b.jar.disabled","title":null,"version":"2.0"},)"
                         R"({"file":"s.jar","title":null,"version":"2.0"}])");
    ASSERT_EQ(lookups().size(), 1u);
    auto body = json::Value::parse(lookups()[0].body);
    // The body starts with algorithm, game_versions and hashes in that order.
    EXPECT_EQ(json::dump_compact(body).rfind(R"({"algorithm":"sha1","game_versions":["1.21.1"],"hashes":[)", 0), 0u);
    EXPECT_EQ(body.at("loaders"), json::Value::array({"fabric"}));
    auto hashes = body.at("hashes").get<std::vector<std::string>>();
    // Eight is the ten jars minus cf.jar and big.jar.
    EXPECT_EQ(hashes.size(), 8u);  // neither cf.jar nor big.jar
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));

    // c.jar (never offered), gone.jar (missing) and the second a.jar are skipped without error.
    // The result follows the check's order, not the request's. Each name is the index title, else
    // the old file name without .disabled.
    auto names = update_mods(root(), *http, ep, id, {"s.jar", "c.jar", "b.jar.disabled", "gone.jar", "a.jar", "a.jar"});
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b.jar", "s.jar"}));
    EXPECT_FALSE(fs::exists(game() / "mods/a.jar"));
    EXPECT_EQ(read_text(game() / "mods/a-2.jar"), "a2");
    // The disabled mod's replacement keeps the .disabled suffix, and no enabled copy appears.
    EXPECT_FALSE(fs::exists(game() / "mods/b.jar.disabled"));
    EXPECT_EQ(read_text(game() / "mods/b-2.jar.disabled"), "b2");
    EXPECT_FALSE(fs::exists(game() / "mods/b-2.jar"));
    EXPECT_EQ(read_text(game() / "mods/s.jar"), "s-new");
    // a.jar's entry keeps its title, icon and manual flag under a-2.jar. New entries take the
    // looked-up project id and the new file name as title. cf.jar's entry is untouched.
    EXPECT_EQ(read_mods_index(root(), id),
              (ModIndex{{"a-2.jar", {"P1", "A", "https://cdn.modrinth.com/a.png", true}},
                        {"b-2.jar", {"P-b.jar.disabled", "b-2.jar", std::nullopt, false}},
                        {"cf.jar", {"cf:5", "From CF", std::nullopt, false}},
                        {"s.jar", {"P-s.jar", "s.jar", std::nullopt, false}}}));
    // The group follows a.jar to its new name.
    EXPECT_EQ(read_groups(root(), id), (GroupMap{{"a-2.jar", "G"}}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // After the update there is nothing left to offer.
    EXPECT_EQ(checked(), "[]");
}

// The download URL has spaces, brackets and an upper-case scheme, made by replacing the first five
// characters, "https", with "HTTPS". The check accepts it, and update_mods still fetches it.
TEST_F(UpdatesTest, AnUpdateLinkedWithSpacesAndACapitalSchemeIsFetched) {
    const std::string url = srv.route_spaced("/files/S Mod [2].jar", test::Reply::ok("s2"));
    jar("s.jar", "s1", test::MrFile{"s-2.jar", "HTTPS" + url.substr(5), 2, sha1_of("s2")});
    EXPECT_EQ(checked(), R"([{"file":"s.jar","title":null,"version":"2.0"}])");
    EXPECT_EQ(update_mods(root(), *http, ep, id, {"s.jar"}), std::vector<std::string>{"s.jar"});
    EXPECT_EQ(read_text(game() / "mods/s-2.jar"), "s2");
}

// Mods are updated one by one. a.jar is replaced and its entry and group moved before b.jar's
// download fails with a 404. That earlier work stays, and b.jar keeps its old bytes.
TEST_F(UpdatesTest, AFailureKeepsTheIndexOfTheModsUpdatedBefore) {
    jar("a.jar", "a1", cat.hosted("a-2.jar", "a2"));
    jar("b.jar", "b1", test::MrFile{"b-2.jar", srv.url("/files/missing.jar"), 2, sha1_of("b2")});
    write_mods_index(root(), id, {{"a.jar", {"P1", "A", std::nullopt, true}}, {"b.jar", {"P2", "B", std::nullopt, true}}});
    set_content_group(root(), id, {"a.jar", "b.jar"}, "G");

    // The URL appears twice: once as context and once inside the HTTP client's status message.
    EXPECT_EQ(error_of([&] { update_mods(root(), *http, ep, id, {"a.jar", "b.jar"}); }),
              "download " + srv.url("/files/missing.jar") + ": HTTP status client error (404 Not Found) for url (" +
                  srv.url("/files/missing.jar") + ")");
    EXPECT_EQ(read_mods_index(root(), id), (ModIndex{{"a-2.jar", {"P1", "A", std::nullopt, true}},
                                                     {"b.jar", {"P2", "B", std::nullopt, true}}}));
    EXPECT_EQ(read_groups(root(), id), (GroupMap{{"a-2.jar", "G"}, {"b.jar", "G"}}));
    EXPECT_EQ(read_text(game() / "mods/b.jar"), "b1");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // A jar that changed after the check is not updated.
    jar("c.jar", "c1", cat.hosted("c-2.jar", "c2"));
    // The stub rewrites c.jar while update_mods makes its own lookup, so the bytes on disk no
    // longer match the hash that was checked. update_mods refuses and leaves the changed file in
    // place.
    cat.fail_when([this](const test::Received& r) {
        if (r.path.ends_with("/version_files/update")) test::write_text(game() / "mods/c.jar", "c2");
        return false;
    });
    EXPECT_EQ(error_of([&] { update_mods(root(), *http, ep, id, {"c.jar"}); }), "update no longer applies");
    EXPECT_EQ(read_text(game() / "mods/c.jar"), "c2");
}

// 450 jars give lookups of 200, 200 and 50 hashes. All the hashes are sorted before they are
// split, so each batch starts after the last hash of the one before.
TEST_F(UpdatesTest, LookupsGoInChunksAndVanillaHasNone) {
    for (int i = 0; i < 450; ++i) put("mods/m" + std::to_string(i) + ".jar", "jar " + std::to_string(i));
    EXPECT_EQ(checked(), "[]");
    std::vector<std::size_t> sizes;
    std::string last;
    for (const auto& r : lookups()) {
        auto hashes = json::Value::parse(r.body).at("hashes").get<std::vector<std::string>>();
        sizes.push_back(hashes.size());
        EXPECT_LT(last, hashes.front());
        EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
        last = hashes.back();
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));

    // On a vanilla instance both calls return empty results and make no request, since the lookup
    // count stays at three.
    instance_with(store::Loader::vanilla);
    EXPECT_EQ(checked(), "[]");
    EXPECT_EQ(update_mods(root(), *http, ep, id, {"m1.jar"}), std::vector<std::string>{});
    EXPECT_EQ(lookups().size(), 3u);
    // The index file reads as an empty JSON object.
    EXPECT_EQ(read_text(mods_index_path(root(), id)), "{}");
    // An unknown instance makes check_mod_updates fail with a message starting "instance not
    // found".
    EXPECT_EQ(error_of([&] { check_mod_updates(root(), *http, ep, "missing"); }).rfind("instance not found", 0), 0u);
}

// The file marked primary wins over the first one. A file whose hash matches the current one in
// any case gives null. A file larger than max_hashed_mod_bytes is refused, while one exactly at
// the limit is accepted.
TEST(PickUpdateFile, TakesThePrimaryFile) {
    net::Endpoints ep;
    auto v = mr_version("P", "2", {{"a.jar", "https://cdn.modrinth.com/a.jar", 1, "aa", false},
                                   {"b.jar", "https://cdn.modrinth.com/b.jar", 1, "bb", true}});
    auto version = json::read<catalog::modrinth::Version>(json::dump_compact(v));
    EXPECT_EQ(pick_update_file("cc", version, ep)->filename, "b.jar");
    EXPECT_EQ(pick_update_file("BB", version, ep), nullptr);
    version.files[1].size = max_hashed_mod_bytes;
    EXPECT_NE(pick_update_file("cc", version, ep), nullptr);
    version.files[1].size = max_hashed_mod_bytes + 1;
    EXPECT_EQ(pick_update_file("cc", version, ep), nullptr);
}

}  // namespace
}  // namespace qm::content
