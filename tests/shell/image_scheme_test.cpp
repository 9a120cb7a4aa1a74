// The image scheme: which addresses serve which file with which headers.

#include "app/image_scheme.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "support/temp_dir.hpp"

namespace qm::app {
namespace {

class ImageSchemeTest : public test::TempDir, public ::testing::Test {
protected:
    // Two icons sit in pack1's folder, and four screenshots under minecraft/screenshots, one with
    // a space and an upper-case ending.
    ImageSchemeTest() {
        test::write_text(root / "instances" / "pack1" / "icon-7.png", "icon bytes");
        test::write_text(root / "instances" / "pack1" / "icon-8.jpg", "jpeg icon");
        const auto shots = root / "instances" / "pack1" / "minecraft" / "screenshots";
        test::write_text(shots / "2024-05-01_12.30.45.png", "shot");
        test::write_text(shots / "My Shot.PNG", "spaced");
        test::write_text(shots / "old.webp", "webp");
        test::write_text(shots / "a.jpg", "jpeg");
    }
    // The data root lies inside the temporary directory, so the link tests can create paths
    // outside it.
    const std::filesystem::path root = path() / "quillmarsh";
};

// Every refusal must look the same: status 404, no body, and only the plain-text type with
// nosniff.
void expect_not_found(const SchemeResponse& r) {
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
    using H = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.headers, (H{{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}}));
}

// The kind can be the host itself, or the first path segment under quillmarsh.localhost. A query
// after the name is ignored.
TEST_F(ImageSchemeTest, ServesIconsAndScreenshotsWithTypeAndNosniff) {
    struct Case {
        std::string uri, type, body;
    };
    const Case cases[] = {
        {"quillmarsh://icon/pack1/icon-7.png", "image/png", "icon bytes"},
        {"quillmarsh://quillmarsh.localhost/icon/pack1/icon-7.png", "image/png", "icon bytes"},
        {"quillmarsh://icon/pack1/icon-8.jpg?v=3", "image/jpeg", "jpeg icon"},
        {"quillmarsh://shot/pack1/2024-05-01_12.30.45.png", "image/png", "shot"},
        {"quillmarsh://shot/pack1/old.webp", "image/webp", "webp"},
        {"quillmarsh://shot/pack1/a.jpg", "image/jpeg", "jpeg"},
        // The page percent-encodes a space; the name is decoded once, and an
        // upper-case ending is typed after lower-casing.
        {"quillmarsh://shot/pack1/My%20Shot.PNG", "image/png", "spaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = serve_protocol_uri(root, c.uri);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        using H = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(r.headers, (H{{"Content-Type", c.type}, {"X-Content-Type-Options", "nosniff"}}));
    }
}

// An address must be a known kind, an instance id and exactly one file name, under a bare kind
// host or the localhost form. Icon requests take only icon names, and a decoded slash, dot-dot or
// NUL in a name is refused.
TEST_F(ImageSchemeTest, EverythingElseIsAnEmpty404) {
    for (const char* uri : {
             "quillmarsh://icon/pack1",                       // only the id
             "quillmarsh://icon/pack1/icon-7.png/",           // a third, empty segment
             "quillmarsh://icon/pack1/icon-7.png/more",       // a further segment
             "quillmarsh://evil.example/icon/pack1/icon-7.png",  // a foreign host with a dot
             "quillmarsh:///icon/pack1/icon-7.png",           // no host
             "quillmarsh://quillmarsh.localhost/",            // the localhost form without a kind
             "quillmarsh://file/pack1/icon-7.png",            // unknown kind
             "quillmarsh://icon/../icon-7.png",               // id ".."
             "quillmarsh://icon/pack1/other.png",             // not an icon name
             "quillmarsh://icon/pack1/icon-9.png",            // missing file
             "quillmarsh://shot/pack1/..%2F..%2Fsettings.json",  // decoded "/" is still refused
             "quillmarsh://shot/pack1/%2E%2E",                // decoded ".."
             "quillmarsh://shot/pack1/a%00.png",              // decoded NUL
             "quillmarsh://shot/nobody/a.jpg",                // another instance
             "not a uri",
         }) {
        SCOPED_TRACE(uri);
        expect_not_found(serve_protocol_uri(root, uri));
    }
}

// Links are refused at the file, at the screenshots folder and at the game folder, even a link to
// another file in the same folder. Folders and FIFOs are refused too; only the instance folder
// itself may be a link.
TEST_F(ImageSchemeTest, OnlyRegularFilesReachedWithoutALinkAreServed) {
    namespace fs = std::filesystem;
    const fs::path outside = path() / "outside";
    test::write_text(outside / "secret.png", "secret");
    // Each case uses its own instance id, so the setups do not collide.
    const auto shots = [&](std::string_view id) { return root / "instances" / id / "minecraft" / "screenshots"; };
    struct Case {
        const char* name;
        std::string id;
        std::string uri;
        std::function<void()> setup;
    } cases[] = {
        {"the file is a link out", "p1", "quillmarsh://shot/p1/link.png",
         [&] {
             fs::create_directories(shots("p1"));
             fs::create_symlink(outside / "secret.png", shots("p1") / "link.png");
         }},
        {"the file is a link inside", "p2", "quillmarsh://icon/p2/icon-2.png",
         [&] {
             test::write_text(root / "instances" / "p2" / "icon-1.png", "icon");
             fs::create_symlink("icon-1.png", root / "instances" / "p2" / "icon-2.png");
         }},
        {"the screenshots folder is a link", "p3", "quillmarsh://shot/p3/secret.png",
         [&] {
             fs::create_directories(shots("p3").parent_path());
             fs::create_directory_symlink(outside, shots("p3"));
         }},
        {"the game folder is a link", "p4", "quillmarsh://shot/p4/secret.png",
         [&] {
             fs::create_directories(outside / "game" / "screenshots");
             test::write_text(outside / "game" / "screenshots" / "secret.png", "secret");
             fs::create_directories(root / "instances" / "p4");
             fs::create_directory_symlink(outside / "game", root / "instances" / "p4" / "minecraft");
         }},
        {"a folder", "p5", "quillmarsh://shot/p5/dir.png", [&] { fs::create_directories(shots("p5") / "dir.png"); }},
        // Would hang a blocking open.
        {"a FIFO", "p6", "quillmarsh://shot/p6/pipe.png",
         [&] {
             fs::create_directories(shots("p6"));
             ASSERT_EQ(::mkfifo((shots("p6") / "pipe.png").c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failing ASSERT inside a setup returns only from that lambda, and the request is still
        // made.
        c.setup();
        expect_not_found(serve_protocol_uri(root, c.uri));
    }

    // The instance folder itself may be a link (an instance kept on another disk).
    fs::create_directory_symlink(root / "instances" / "pack1", root / "instances" / "elsewhere");
    // Through the linked name elsewhere, pack1's screenshot is served.
    EXPECT_EQ(serve_protocol_uri(root, "quillmarsh://shot/elsewhere/a.jpg").body, "jpeg");
}

// Files are looked up on each request: once the file is removed, the same address gives the
// standard 404.
TEST_F(ImageSchemeTest, RemovedFileAnswers404) {
    ASSERT_EQ(serve_protocol_uri(root, "quillmarsh://shot/pack1/a.jpg").status, 200);
    std::filesystem::remove(root / "instances" / "pack1" / "minecraft" / "screenshots" / "a.jpg");
    expect_not_found(serve_protocol_uri(root, "quillmarsh://shot/pack1/a.jpg"));
}

}  // namespace
}  // namespace qm::app
