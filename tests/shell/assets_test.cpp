// The embedded front end as the page scheme serves it: lookup and fallbacks,
// content types, and the policy with the script hashes.

#include "app/shell/ui/assets.hpp"

#include <gtest/gtest.h>

#include "app/shell/ui/config.hpp"
#include "app/shell/ui/inline_scripts.hpp"
#include "app/shell/ui/ui_table.hpp"
#include "core/error.hpp"

namespace qm::app::ui {
namespace {

std::string key_of(std::string_view request) {
    auto asset = find_asset(request);
    return asset ? asset->key : "<none>";
}

// Queries and fragments are cut and percent escapes decoded. A bare path is tried with .html, and
// anything unmatched, a folder included, resolves to the main page.
TEST(UiAssets, LookupCutsQueryDecodesAndFallsBackToTheMainPage) {
    ASSERT_NE(key_of("/"), "<none>") << "the build embedded no main page";
    // The console page is optional in the build, so its expected key adapts.
    const bool has_console = key_of("/console.html") == "/console.html";
    struct Case {
        std::string request, key;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html#top", "/index.html"},
        {"/index", "/index.html"},  // path + ".html"
        {"/console.html?id=pack1", has_console ? "/console.html" : "/index.html"},
        {"/fonts/rubik-latin-400-normal.woff2?v=1", "/fonts/rubik-latin-400-normal.woff2"},
        {"/fonts/rubik%2Dlatin-400-normal.woff2", "/fonts/rubik-latin-400-normal.woff2"},
        {"/fonts/", "/index.html"},  // no fonts/index.html: the main page
        {"/art/not-there.svg", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(key_of(c.request), c.key);
    }
    // The fallback carries the main page's type and policy, not ones derived from the asked-for
    // name.
    auto missing = find_asset("/art/not-there.svg");
    EXPECT_EQ(missing->content_type, "text/html");
    EXPECT_FALSE(missing->policy.empty());
}

// For every embedded file, looking up its own key returns it at full size, with a policy only for
// .html and the type its ending implies.
TEST(UiAssets, ServedFilesKeepTheirBytesAndTypes) {
    for (const auto& file : ui_files()) {
        SCOPED_TRACE(file.key);
        auto asset = find_asset(file.key);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->key, file.key);
        EXPECT_EQ(asset->body.size(), file.size);
        const bool page = file.key.ends_with(".html");
        EXPECT_EQ(asset->policy.empty(), !page) << "only pages carry a policy";
        // Endings without an entry here are not type-checked.
        const std::pair<std::string_view, std::string_view> by_ending[] = {
            {".woff2", "application/font-woff"}, {".js", "text/javascript"}, {".css", "text/css"},
            {".svg", "image/svg+xml"},           {".html", "text/html"},           {".png", "image/png"},
            {".jpg", "image/jpeg"},              {".webp", "image/webp"}};
        for (const auto& [ending, type] : by_ending) {
            if (file.key.ends_with(ending)) {
                EXPECT_EQ(asset->content_type, type);
            }
        }
    }
}

// Recognisable content wins over the name: JPEG bytes under .png are typed image/jpeg, and a name
// without an ending is typed from an HTML doctype.
TEST(UiAssets, ContentTypeFollowsContentThenName) {
    struct Case {
        std::string key, body, type;
    };
    const Case cases[] = {
        {"/a.png", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"/a.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/mislabelled.png", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/a.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"/f.woff2", "wOF2....", "application/font-woff"},
        {"/page", "<!DOCTYPE html><html>", "text/html"},
        {"/s.css", "body{}", "text/css"},
        {"/s.js", "let a;", "text/javascript"},
        {"/i.svg", "<?xml version='1.0'?><svg/>", "image/svg+xml"},
        {"/p.html", "<html></html>", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(content_type_for(c.key, c.body), c.type);
    }
}

// The policy is fixed text apart from the script-src hashes, each appended after a space.
TEST(UiAssets, PagePolicyListsSelfThenEveryScriptHashInOrder) {
    std::string hashes;
    for (auto h : ui_script_hashes()) (hashes += ' ') += h;
    EXPECT_EQ(page_policy("/index.html"),
              "default-src 'self'; img-src 'self' data: blob: https://launchercontent.mojang.com quillmarsh: "
              "quillmarsh://quillmarsh.localhost https://cdn.modrinth.com https://media.forgecdn.net "
              "https://mediafilez.forgecdn.net https://edge.forgecdn.net; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'" + hashes + "; connect-src 'none'");

    // There is one hash per embedded .js file, kept sorted. Each is 53 characters: 'sha256- (8),
    // then 44 base64 characters for the 32-byte digest, then the closing quote.
    std::size_t scripts = 0;
    for (const auto& f : ui_files()) scripts += f.key.ends_with(".js");
    EXPECT_EQ(ui_script_hashes().size(), scripts);
    EXPECT_TRUE(std::is_sorted(ui_script_hashes().begin(), ui_script_hashes().end()));
    for (auto h : ui_script_hashes()) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(UiAssets, RecordedHashesEqualTheDigestsOfTheEmbeddedBytes) {
    // An empty list means every recorded hash matches its file's bytes.
    EXPECT_EQ(check_embedded_hashes(), std::vector<std::string>{});
    // The digest form itself: SHA-256 of "" in base64.
    EXPECT_EQ(policy_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// Only script elements without src count. The tag matches in any case, <scripts> is not a script,
// other attributes are allowed, and the body is kept verbatim with its newlines.
TEST(UiAssets, InlineScriptsAreThoseWithoutSource) {
    const std::string page =
        "<head><script defer src=\"a.js\"></script><SCRIPT>one()</SCRIPT>"
        "<scripts>not a script</scripts><script type=\"module\">\ntwo()\n</script></head>";
    EXPECT_EQ(inline_scripts(page), (std::vector<std::string>{"one()", "\ntwo()\n"}));
    EXPECT_TRUE(inline_scripts("<script src='x.js'></script>").empty());
}

// The policy is inserted as a meta tag directly after the opening head tag, ahead of everything
// else in the head.
TEST(UiAssets, APageFromMemoryCarriesItsPolicyFirstInItsHead) {
    auto main = find_asset("/index.html");
    ASSERT_TRUE(main);
    auto text = page_with_policy(*main);
    ASSERT_TRUE(text);
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + main->policy + "\">";
    const std::size_t head = text->find("<head>");
    ASSERT_NE(head, std::string::npos);
    // Six is the length of "<head>".
    EXPECT_EQ(text->substr(head + 6, meta.size()), meta) << "nothing may come before the policy";
    EXPECT_EQ(text->size(), main->body.size() + meta.size()) << "the page is otherwise unchanged";

    // Quotes and ampersands stay inside the attribute; a head in capitals is found.
    Asset page{"/p.html", "text/html", "<!doctype html><HTML><HEAD><title>x</title></HEAD></HTML>", "a 'x\" & y"};
    // Double quotes and ampersands become entities inside content; single quotes stay as they are.
    EXPECT_EQ(page_with_policy(page),
              "<!doctype html><HTML><HEAD><meta http-equiv=\"Content-Security-Policy\" content=\"a 'x&quot; &amp; y\">"
              "<title>x</title></HEAD></HTML>");
    // Without a head, or without a policy, the page cannot be handed over this way.
    EXPECT_EQ(page_with_policy({"/p.html", "text/html", "<html><body>x</body></html>", "default-src 'self'"}), std::nullopt);
    // An empty policy yields nullopt just as a missing head does.
    EXPECT_EQ(page_with_policy({"/p.html", "text/html", "<html><head></head></html>", ""}), std::nullopt);
}

TEST(UiAssets, CorruptStreamFails) {
    // Bytes that are not a Brotli stream raise qm::Error.
    EXPECT_THROW(decompress("not brotli at all", 5), qm::Error);
}

}  // namespace
}  // namespace qm::app::ui
