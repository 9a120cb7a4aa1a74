/*
 * Checks the store's name and path validators and the text helpers around errors. It covers which
 * ids, file names, screenshot names and icon names pass, and which image signatures are
 * recognised. It also covers how safe_join normalises a relative path or fails, how error chains
 * escape control characters, and how instance paths are formed. Each failing case prints its
 * input, so a broken expectation names the value.
 */
#include <gtest/gtest.h>

#include "core/store/paths.hpp"
#include "core/store/validators.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

TEST(Validators, Ids) {
    // Ids take letters, digits, hyphens and underscores up to 64 bytes; the next loop rejects 65
    // bytes, dots, spaces, slashes, '#' and non-ASCII bytes.
    for (std::string ok : std::initializer_list<std::string>{"a", "-", "_", "My-pack_2", std::string(64, 'x')}) EXPECT_TRUE(is_valid_id(ok)) << ok;
    for (std::string bad : std::initializer_list<std::string>{"", std::string(65, 'x'), "a.b", "a b", "\xC3\xA4", "a/b", "a#1"})
        EXPECT_FALSE(is_valid_id(bad)) << bad;
}

TEST(Validators, PlainFileNames) {
    // Names of up to 200 bytes pass, including "...", a trailing dot or space, and a colon after
    // more than one letter. The next loop rejects ".", "..", separators of either kind, a
    // one-letter drive prefix such as "C:x", 201 bytes, NUL, tab and DEL.
    for (std::string ok : std::initializer_list<std::string>{"1.21.4", "...", "ab:c", "name. ", "\xC3\xA4pfel", std::string(200, 'n')})
        EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    for (std::string bad : std::initializer_list<std::string>{"", ".", "..", "a/b", "a\\b", "C:x", "c:", std::string(201, 'n'),
                            std::string("a\0b", 3), "tab\there", "del\x7f"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST(Validators, ScreenshotAndIconNames) {
    for (auto ok : {"2024-01-01_12.00.00.png", "SHOT.PNG", "a.webp", "b.jpg"}) EXPECT_TRUE(is_screenshot_file_name(ok));
    for (auto bad : {"a.jpeg", "png", "..", "dir/a.png", "a.gif", ".png"})
        EXPECT_EQ(is_screenshot_file_name(bad), std::string_view(bad) == ".png") << bad;
    for (auto ok : {"icon-1.png", "icon-1234567890.jpg", "icon-7.webp"}) EXPECT_TRUE(is_icon_file_name(ok)) << ok;
    // Icon names need "icon-", then one or more digits and nothing else, then a lowercase png, jpg
    // or webp extension with nothing after it.
    for (auto bad : {"icon-.png", "icon-1a.png", "icon-1.PNG", "icon-1.jpeg", "icon-1.png.png", "Icon-1.png",
                     "icon-1", "icon-", "icon-1/x.png"})
        EXPECT_FALSE(is_icon_file_name(bad)) << bad;
}

TEST(Validators, ImageKinds) {
    // The full eight-byte PNG signature is needed; the seven-byte prefix on the next line is not
    // enough.
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    EXPECT_EQ(image_kind(png), "png");
    EXPECT_EQ(image_kind(png.substr(0, 7)), std::nullopt);
    EXPECT_EQ(image_kind("\xFF\xD8\xFF"), "jpg");
    // Twelve bytes ending in "WEBP" are not yet a WebP image, but one more byte makes one. GIF
    // data is no kind at all.
    EXPECT_EQ(image_kind("RIFF1234WEBP"), std::nullopt);
    EXPECT_EQ(image_kind("RIFF1234WEBPV"), "webp");
    EXPECT_EQ(image_kind("GIF89a"), std::nullopt);
}

TEST(Validators, HasLevelDat) {
    test::TempDir tmp;
    test::write_text(tmp / "world/level.dat", "x");
    // A directory called level.dat does not count; only a file does, and a missing folder gives
    // false rather than an error.
    fs::create_directories(tmp / "folder/level.dat");
    EXPECT_TRUE(has_level_dat(tmp / "world"));
    EXPECT_FALSE(has_level_dat(tmp / "folder"));
    EXPECT_FALSE(has_level_dat(tmp / "missing"));
}

TEST(Validators, SafeJoin) {
    const fs::path base = "/base";
    struct Ok {
        const char* rel;
        const char* joined;
    };
    // Backslashes become slashes, and "." segments and repeated or trailing slashes drop out. A
    // colon is fine when it does not follow a single letter.
    for (const Ok& c : std::initializer_list<Ok>{{"a/b.txt", "/base/a/b.txt"},
                                                 {"a\\b.txt", "/base/a/b.txt"},
                                                 {"./a//b/", "/base/a/b"},
                                                 {"a/./b", "/base/a/b"},
                                                 {"ab:c/d", "/base/ab:c/d"}})
        EXPECT_EQ(safe_join(base, c.rel), fs::path(c.joined)) << c.rel;

    // Returns the error chain when the join throws, or "joined", so a wrongly accepted path shows
    // up as a mismatch.
    auto error_of = [&](std::string_view rel) {
        try {
            safe_join(base, rel);
        } catch (const Error& e) {
            return e.chain();
        }
        return std::string("joined");
    };
    struct Bad {
        std::string rel;
        std::string error;
    };
    // Messages show the path after backslashes turn into slashes, so "a\\..\\x" reports "a/../x".
    // A segment such as "c:x" is refused even below the base. A path with nothing left after
    // dropping "." reads "empty path", while "//" counts as unsafe.
    for (const Bad& c : std::initializer_list<Bad>{{"../x", "unsafe path: ../x"},
                                                   {"a/../../x", "unsafe path: a/../../x"},
                                                   {"a\\..\\x", "unsafe path: a/../x"},
                                                   {"/etc/passwd", "unsafe path: /etc/passwd"},
                                                   {"\\\\server\\share", "unsafe path: //server/share"},
                                                   {"C:\\x", "unsafe path: C:/x"},
                                                   {"a/c:x", "unsafe path: a/c:x"},
                                                   // Shown with its control characters escaped.
                                                   {std::string("a\0b", 3), "unsafe path: a\\x00b"},
                                                   {"a/\x1b[31m", "unsafe path: a/\\x1b[31m"},
                                                   {"names/line\nbreak", "unsafe path: names/line\\nbreak"},
                                                   {"a\tb\r\x7f", "unsafe path: a\\tb\\r\\x7f"},
                                                   {"", "empty path"},
                                                   {".", "empty path"},
                                                   {"./", "empty path"},
                                                   {"//", "unsafe path: //"}})
        EXPECT_EQ(error_of(c.rel), c.error) << c.rel;
}

// An error's chain shows every control character of every layer as an
// escape, and nothing else changes: shown twice, a text stays as it is.
TEST(Validators, ErrorsShowControlCharactersEscaped) {
    Error e("line\nbreak\ttab \xc2\x85next \xe2\x80\xa8 \xe2\x80\xa9 \x01 \\n \xc3\xa4 \xc2\xa0 \xff");
    e.add_context("outer\r");
    const std::string shown =
        "outer\\r: line\\nbreak\\ttab \\u0085next \\u2028 \\u2029 \\x01 \\n \xc3\xa4 \xc2\xa0 \xff";
    EXPECT_EQ(e.chain(), shown);
    // message() returns the text unescaped and without its context.
    EXPECT_EQ(e.message(), "line\nbreak\ttab \xc2\x85next \xe2\x80\xa8 \xe2\x80\xa9 \x01 \\n \xc3\xa4 \xc2\xa0 \xff");
    // A backslash already in the text is not doubled, which is why escaping the shown text again
    // changes nothing.
    EXPECT_EQ(shown_text(shown), shown);
    EXPECT_EQ(shown_text("\xc2"), "\xc2");  // a cut sequence stays
}

TEST(Validators, TextCuts) {
    // Strips ASCII controls, DEL and the two-byte C1 control, and keeps other multibyte sequences.
    // The second argument caps the result: 150 bytes of 'q' come back as 100, and a cap of 0 gives
    // an empty string.
    EXPECT_EQ(strip_control_chars("a\tb\nc\x7f" "d\xC2\x85" "e\xC2\xA0", 100), "abcde\xC2\xA0");
    EXPECT_EQ(strip_control_chars(std::string(150, 'q'), 100).size(), 100u);
    EXPECT_EQ(strip_control_chars("abc", 0), "");
    std::string line;
    for (int i = 0; i < 3000; ++i) line += "\xC3\xA4";
    // truncate_chars counts characters, not bytes, so 3000 two-byte characters cut to 2000 leave
    // 4000 bytes.
    EXPECT_EQ(truncate_chars(line, 2000).size(), 4000u);
    EXPECT_EQ(truncate_chars("short", 2000), "short");
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(hex_lower(""), "");
}

TEST(Paths, InstancePathsAndReferences) {
    const fs::path root = "/data/quillmarsh";
    // Index 0 gives the plain "natives" folder; any other index n adds "-n".
    EXPECT_EQ(natives_dir(root, "a", 0), "/data/quillmarsh/instances/a/natives");
    EXPECT_EQ(natives_dir(root, "a", 2), "/data/quillmarsh/instances/a/natives-2");
    EXPECT_EQ(icon_path(root, "a", "icon-17.png"), "/data/quillmarsh/instances/a/icon-17.png");
    EXPECT_EQ(screenshot_path(root, "a", "X.PNG"), "/data/quillmarsh/instances/a/minecraft/screenshots/X.PNG");
    EXPECT_EQ(missing_json_path(root, "a"), "/data/quillmarsh/instances/a/missing.json");
    auto icon_error = [&](std::string_view id, std::string_view file) {
        try {
            icon_path(root, id, file);
        } catch (const Error& e) {
            return e.chain();
        }
        return std::string("ok");
    };
    // Every bad id or icon name gives the same message, which does not echo the input.
    for (auto [id, file] : std::initializer_list<std::pair<std::string, std::string>>{
             {"", "icon-1.png"}, {std::string(65, 'a'), "icon-1.png"}, {"a", "icon-.png"},
             {"a", "ICON-1.png"}, {"a", "x/icon-1.png"}, {"..", "icon-1.png"}})
        EXPECT_EQ(icon_error(id, file), "bad icon reference") << id << " " << file;
    EXPECT_THROW(screenshot_path(root, "a", "x/a.png"), Error);
    // 197 characters plus ".png" make a 201-byte name, one past the plain-file-name limit, so the
    // screenshot path throws.
    EXPECT_THROW(screenshot_path(root, "a", std::string(197, 's') + ".png"), Error);
}

}  // namespace
}  // namespace qm::store
