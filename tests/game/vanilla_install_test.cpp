// A vanilla version installed end to end from a mirror on the test server:
// resolution, the libraries stage with the client jar, the assets stage and
// the natives, in the order a launch runs them.

#include <algorithm>

#include <gtest/gtest.h>

#include "core/game/assets.hpp"
#include "core/game/download_stage.hpp"
#include "core/game/libraries.hpp"
#include "core/game/versions.hpp"
#include "core/store/paths.hpp"
#include "support/event_recorder.hpp"
#include "support/game_mirror.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

// Download concurrency passed to both the libraries stage and the assets stage.
constexpr unsigned parallel = 16;

// Builds the exact compact JSON text the EventRecorder reports for a progress event, keys in the
// order stage, done, total.
std::string progress(std::string_view stage, std::size_t done, std::size_t total) {
    return R"({"stage":")" + std::string(stage) + R"(","done":)" + std::to_string(done) + R"(,"total":)" +
           std::to_string(total) + "}";
}

// Sorted file names of one folder, so the natives check does not depend on directory order.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Members are declared with server, mirror and v before client and endpoints, so the constructor's
// initialisers run after the mirror exists and its version is added. The version is 1.17.1 with
// six libraries, three natives and forty assets.
class VanillaInstall : public test::DataDirTest {
protected:
    VanillaInstall() : client(server.client()), endpoints(mirror.endpoints()) {}

    // The game-file steps of a launch, in its order.
    void install(net::EventSink& sink) {
        // Resolution reads the version file through the mirror's manifest, which is the one
        // request beyond the version's files counted later.
        VersionJson version = resolve_version_json(*client, endpoints, root(), v.id);
        fs::create_directories(game_dir());
        net::DownloadJob client_jar = client_jar_job(root(), version);
        std::vector<LibraryFile> files = collect_library_jobs(root(), version.libraries, false, endpoints);
        std::vector<net::DownloadJob> jobs = library_download_jobs(files);
        // The client jar is downloaded in the libraries stage, not by a step of its own.
        jobs.push_back(client_jar);
        drop_jobs_without_url(jobs);
        download_stage(sink, *client, "libraries", std::move(jobs), parallel);
        install_assets(AssetsInstall{*client, endpoints, sink, root(), game_dir(), parallel}, version);
        // Natives come from the native jars among the library files just downloaded. The rerun
        // test shows the folder ends up holding only them, since an added stale.so is gone.
        prepare_natives(natives(), natives_jars(files));
    }

    fs::path game_dir() const { return store::instance_game_dir(root(), "vanilla"); }
    fs::path natives() const { return store::natives_dir(root(), "vanilla", 0); }

    // The comparison with listing(), which is sorted, needs v.natives to yield names in sorted
    // order, and it fails on any extra file in the folder.
    void expect_natives() const {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : v.natives) {
            names.push_back(name);
            EXPECT_EQ(test::read_text(natives() / name), bytes) << name;
        }
        EXPECT_EQ(listing(natives()), names);
    }

    // The events of a run that finds everything in place.
    std::vector<std::string> settled_events() const {
        return {progress("libraries", 0, v.library_jobs), progress("libraries", v.library_jobs, v.library_jobs),
                progress("assets", 0, v.asset_objects), progress("assets", v.asset_objects, v.asset_objects)};
    }

    test::HttpsServer server;
    test::GameMirror mirror{server};
    const test::MirrorVersion& v = mirror.add_version({.id = "1.17.1", .libraries = 6, .natives = 3, .assets = 40});
    net::HttpClientHandle client;
    net::Endpoints endpoints;
};

TEST_F(VanillaInstall, EveryFileArrivesOnceAndRerunFetchesNothing) {
    test::EventRecorder first;
    install(first);
    for (const auto& f : v.files) {
        EXPECT_EQ(test::read_text(root() / f.path), f.bytes) << f.path;
        EXPECT_EQ(server.count(f.route), 1u) << f.route;
    }
    // Each mirror file once, plus the version manifest.
    EXPECT_EQ(mirror.requests(), v.files.size() + 1);  // and the manifest
    for (const auto& e : fs::recursive_directory_iterator(root()))
        EXPECT_NE(e.path().extension(), ".part") << e.path();
    expect_natives();

    // Each stage runs from (0, total) to (total, total), libraries before assets.
    auto events = first.progress();
    // The assets start event splits the list: every event before it must be from libraries, and it
    // and all after it from assets.
    auto assets = std::find(events.begin(), events.end(), progress("assets", 0, v.asset_objects));
    ASSERT_NE(assets, events.end());
    ASSERT_NE(assets, events.begin());
    EXPECT_EQ(events.front(), progress("libraries", 0, v.library_jobs));
    EXPECT_EQ(*(assets - 1), progress("libraries", v.library_jobs, v.library_jobs));
    EXPECT_EQ(events.back(), progress("assets", v.asset_objects, v.asset_objects));
    for (auto it = events.begin(); it != events.end(); ++it)
        EXPECT_TRUE(it->starts_with(it < assets ? R"({"stage":"libraries")" : R"({"stage":"assets")")) << *it;

    // A second launch: no request, two events per stage, the natives unpacked afresh.
    test::write_text(natives() / "stale.so", "from an older launch");
    std::size_t before = mirror.requests();
    test::EventRecorder again;
    install(again);
    EXPECT_EQ(mirror.requests(), before);
    EXPECT_EQ(again.progress(), settled_events());
    expect_natives();
}

TEST_F(VanillaInstall, DamagedFilesAreFetchedAgainAndNothingElse) {
    test::EventRecorder first;
    install(first);
    // A library jar cut short, a client jar padded, an object gone.
    const test::MirrorFile* library = nullptr;
    const test::MirrorFile* client_jar = nullptr;
    const test::MirrorFile* object = nullptr;
    for (const auto& f : v.files) {
        std::string rel = f.path.generic_string();
        if (!library && rel.starts_with("libraries/")) library = &f;
        if (rel.ends_with(".jar") && rel.starts_with("versions/")) client_jar = &f;
        if (!object && rel.starts_with("assets/objects/")) object = &f;
    }
    ASSERT_TRUE(library && client_jar && object);
    test::write_text(root() / library->path, library->bytes.substr(0, 10));
    test::write_text(root() / client_jar->path, client_jar->bytes + "x");
    fs::remove(root() / object->path);

    std::size_t before = mirror.requests();
    test::EventRecorder again;
    install(again);
    // Exactly three new requests: the truncated library, the padded client jar and the removed
    // object are each fetched once more, and nothing else is.
    EXPECT_EQ(mirror.requests(), before + 3);
    for (const auto* f : {library, client_jar, object}) {
        EXPECT_EQ(server.count(f->route), 2u) << f->route;
        EXPECT_EQ(test::read_text(root() / f->path), f->bytes) << f->path;
    }
    auto events = again.progress();
    EXPECT_EQ(events.front(), progress("libraries", 0, v.library_jobs));
    EXPECT_EQ(events.back(), progress("assets", v.asset_objects, v.asset_objects));
}

}  // namespace
}  // namespace qm::game
