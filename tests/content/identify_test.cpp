#include "core/content/identify.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "catalog_stub.hpp"
#include "content_test_util.hpp"
#include "core/content/index.hpp"
#include "core/content/install.hpp"
#include "support/error_text.hpp"

namespace qm::content {
namespace {

using test::error_of;
using test::read_text;
using test::sha1_of;
using test::write_text;

class IdentifyTest : public test::CatalogContentTest {
protected:
    std::uint64_t identify() { return identify_mods_by_hash(root(), *http, ep, id); }
    // A jar whose content is its own name, so every jar hashes differently.
    std::string jar(const std::string& name, std::string bytes = "") {
        if (bytes.empty()) bytes = "jar " + name;
        put("mods/" + name, bytes);
        return sha1_of(bytes);
    }
    void make_known(const std::string& sha1, const std::string& project) {
        cat.known(sha1, test::mr_version(project, "1", {}));
    }
    // The hashes each "/version_files" request carried, in order.
    std::vector<std::vector<std::string>> sent_hashes() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : srv.requests(std::string(test::mr_base) + "/version_files"))
            out.push_back(json::Value::parse(r.body).at("hashes").get<std::vector<std::string>>());
        return out;
    }
};

TEST_F(IdentifyTest, RecordsWhatModrinthKnowsUnderTheContentKey) {
    cat.project("P1", "One", "https://cdn.modrinth.com/one.png");
    cat.project("P2", "Two");
    make_known(jar("a.jar"), "P1");
    make_known(jar("b.jar.disabled"), "P2");  // identified under b.jar
    const std::string unknown = jar("c.jar");
    make_known(jar("gone-project.jar"), "P9");  // the project lookup does not return it
    cat.known(jar("no-project.jar"), test::mr_version("", "1", {}));
    // Equal content: only the later one in the listing can get the entry.
    make_known(jar("dup1.jar", "same"), "P2");
    jar("dup2.jar", "same");
    jar("indexed.jar");
    write_mods_index(root(), id, {{"indexed.jar", {"P0", "Mine", std::nullopt, true}}});

    EXPECT_EQ(identify(), 3u);
    EXPECT_EQ(read_mods_index(root(), id),
              (ModIndex{{"a.jar", {"P1", "One", "https://cdn.modrinth.com/one.png", false}},
                        {"b.jar", {"P2", "Two", std::nullopt, false}},
                        {"dup2.jar", {"P2", "Two", std::nullopt, false}},
                        {"indexed.jar", {"P0", "Mine", std::nullopt, true}}}));
    // One request for every jar without an entry, hashes ascending; one for the projects.
    auto sent = sent_hashes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 6u);
    EXPECT_TRUE(std::is_sorted(sent[0].begin(), sent[0].end()));
    EXPECT_NE(std::find(sent[0].begin(), sent[0].end(), unknown), sent[0].end());
    auto projects = srv.requests(std::string(test::mr_base) + "/projects");
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].query, "ids=%5B%22P1%22%2C%22P2%22%2C%22P9%22%5D");

    // A second call takes only what is still unidentified; now dup1 gets its entry.
    EXPECT_EQ(identify(), 1u);
    EXPECT_EQ(read_mods_index(root(), id).at("dup1.jar").project_id, "P2");
    ASSERT_EQ(sent_hashes().size(), 2u);
    EXPECT_EQ(sent_hashes()[1].size(), 4u);  // c, gone-project, no-project, dup1
}

TEST_F(IdentifyTest, NothingToLookUpSendsNothingAndWritesNothing) {
    EXPECT_EQ(identify(), 0u);  // no mods folder
    EXPECT_FALSE(fs::exists(mods_index_path(root(), id)));
    jar("a.jar.disabled");
    write_text(mods_index_path(root(), id), R"({"a.jar":{"project_id":"P","title":"A"}})");
    EXPECT_EQ(identify(), 0u);
    EXPECT_EQ(read_text(mods_index_path(root(), id)), R"({"a.jar":{"project_id":"P","title":"A"}})");
    EXPECT_EQ(srv.requests().size(), 0u);
    EXPECT_EQ(error_of([&] { identify_mods_by_hash(root(), *http, ep, "../x"); }), "bad instance id");
}

TEST_F(IdentifyTest, PassesOfThreeHundredUpToTenPerCall) {
    std::vector<std::string> hashes;
    for (int i = 0; i < 3050; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%04d.jar", i);
        hashes.push_back(jar(name));
    }
    EXPECT_EQ(identify(), 0u);
    auto sent = sent_hashes();
    ASSERT_EQ(sent.size(), 10u);
    for (const auto& pass : sent) EXPECT_EQ(pass.size(), 300u);
    // The first 3000 in listing order; the last 50 wait for the next call.
    std::vector<std::string> all;
    for (const auto& pass : sent) all.insert(all.end(), pass.begin(), pass.end());
    std::sort(all.begin(), all.end());
    std::vector<std::string> first(hashes.begin(), hashes.begin() + 3000);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(all, first);
    EXPECT_EQ(srv.count(std::string(test::mr_base) + "/projects"), 0u);
    EXPECT_EQ(read_text(mods_index_path(root(), id)), "{}");
}

TEST_F(IdentifyTest, OversizedAndUnreadableJarsDoNotHideTheOnesAfterThem) {
    for (int i = 0; i < 299; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%03d.jar", i);
        put("mods/" + std::string(name));
        fs::resize_file(game() / "mods" / name, max_hashed_mod_bytes + 1);  // sparse
    }
    ASSERT_EQ(::mkfifo((game() / "mods" / "a999.jar").c_str(), 0644), 0);  // would block a plain open
    fs::resize_file(game() / "mods" / "a000.jar", max_hashed_mod_bytes);   // exactly the limit is hashed
    cat.project("P", "Late");
    make_known(jar("b.jar"), "P");

    EXPECT_EQ(identify(), 1u);
    EXPECT_EQ(read_mods_index(root(), id).at("b.jar").title, "Late");
    auto sent = sent_hashes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 1u);  // only a000 of the first 300
    EXPECT_EQ(sent[1].size(), 1u);
}

// Digests handed in (a pack install checked them while downloading) are
// taken as they are; such a jar is not opened at all.
TEST_F(IdentifyTest, KnownDigestsAreTakenWithoutReadingTheJar) {
    fs::create_directories(game() / "mods");
    ASSERT_EQ(::mkfifo((game() / "mods" / "pipe.jar").c_str(), 0644), 0);  // reading it would block or fail
    const std::string plain = jar("plain.jar");
    cat.project("P1", "Piped");
    cat.project("P2", "Plain");
    make_known(sha1_of("what the pack said"), "P1");
    make_known(plain, "P2");

    EXPECT_EQ(identify_mods_by_hash(root(), *http, ep, id, {{"pipe.jar", sha1_of("what the pack said")}}), 2u);
    EXPECT_EQ(read_mods_index(root(), id).at("pipe.jar").title, "Piped");
    EXPECT_EQ(read_mods_index(root(), id).at("plain.jar").title, "Plain");
}

TEST_F(IdentifyTest, AFailedPassKeepsWhatEarlierPassesWrote) {
    cat.project("P1", "First");
    cat.project("P2", "Second");
    for (int i = 0; i < 300; ++i) jar("a" + std::to_string(1000 + i) + ".jar");
    make_known(jar("a1000.jar"), "P1");
    make_known(jar("z.jar"), "P2");  // in the second pass
    cat.fail_when([this](const test::Received& r) {
        return r.path.ends_with("/projects") && srv.count(std::string(test::mr_base) + "/projects") == 2;
    });

    EXPECT_EQ(error_of([&] { identify(); }),
              "HTTP status server error (500 Internal Server Error) for url (" +
                  srv.url(std::string(test::mr_base) + "/projects?ids=%5B%22P2%22%5D") + ")");
    EXPECT_EQ(read_mods_index(root(), id), (ModIndex{{"a1000.jar", {"P1", "First", std::nullopt, false}}}));
}

// The user installs a mod from the catalogue while the lookup of a jar with
// the same content is under way (the server performs the install before it
// answers): the install's entry, picked by the user, stands; the other jar
// found is still written.
TEST_F(IdentifyTest, AnEntryRecordedDuringTheLookupStands) {
    instance_with(store::Loader::fabric);
    const std::string bytes = "jar of P1";
    cat.project("P1", "One");
    cat.versions("P1", {test::mr_version("P1", "1.0", {cat.hosted("P1.jar", bytes)})});
    cat.project("P2", "Two");
    const std::string first = jar("P1.jar", bytes), second = jar("b.jar");
    Catalogs catalogs{*http, ep, [this] { return catalog::curseforge_client("", ep); }};
    srv.route(std::string(test::mr_base) + "/version_files", [&](const test::Received&) {
        install_mod(root(), catalogs, id, "P1", "modrinth", false);
        return test::Reply::json(json::dump_compact(json::Value{{first, test::mr_version("P1", "1.0", {})},
                                                               {second, test::mr_version("P2", "1.0", {})}}));
    });

    EXPECT_EQ(identify(), 1u);
    EXPECT_EQ(read_mods_index(root(), id), (ModIndex{{"P1.jar", {"P1", "One", std::nullopt, true}},
                                                     {"b.jar", {"P2", "Two", std::nullopt, false}}}));
}

}  // namespace
}  // namespace qm::content
