/*
 * Checks the skin cache kept under cache/skins in the data directory: how a uuid becomes a file
 * name, which bytes pass as a skin PNG, how the textures property of a session profile is decoded,
 * and which texture addresses are accepted. FetchSkinTest runs fetch_skin against the fixture
 * server, which serves the session-service profile and then the picture; the cache holds the PNG
 * plus a small JSON meta file with the slim flag. A picture that is no older than about six hours
 * and has a readable meta file answers without any request. Refusals and failures leave the older
 * cache in place.
 */
#include "core/account/skins.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/files.hpp"
#include "skin_test_util.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::account {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::Reply;

// The same uuid written plainly and with hyphens; the path helpers must map both to one file.
const std::string uuid = "0a1b2c3d4e5f40718293a4b5c6d7e8f9";
const std::string hyphenated = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";

// Hyphens are removed before the check, and what remains must be exactly 32 characters from
// letters, digits and '_'. So "ABC_..." passes, while one character too few or too many, "../", a
// trailing dot or an empty string throw "bad uuid".
TEST(SkinPaths, HyphensDropOutAndOnlyThirtyTwoSafeCharactersPass) {
    fs::path data = "/data";
    EXPECT_EQ(skin_path(data, hyphenated), data / "cache" / "skins" / (uuid + ".png"));
    EXPECT_EQ(skin_meta_path(data, uuid), data / "cache" / "skins" / (uuid + ".json"));
    EXPECT_EQ(skin_path(data, "ABC_" + uuid.substr(4)), data / "cache" / "skins" / ("ABC_" + uuid.substr(4) + ".png"));
    for (std::string bad : {uuid.substr(1), uuid + "0", "../" + uuid.substr(3), uuid.substr(1) + ".", std::string()}) {
        EXPECT_EQ(error_of([&] { skin_path(data, bad); }), "bad uuid") << bad;
        EXPECT_EQ(error_of([&] { skin_meta_path(data, bad); }), "bad uuid") << bad;
    }
}

TEST(SkinPng, SizeSignatureAndDimensions) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Byte 1 sits inside the PNG signature and byte 12 is the first letter of the IHDR chunk type,
    // so each copy breaks exactly one part of the header.
    std::string bad_signature = test::skin_png();
    bad_signature[1] = 'Q';
    std::string bad_chunk = test::skin_png();
    bad_chunk[12] = 'X';
    // Only 64x64 and 64x32 pass, and the total size must be from 33 to 65536 bytes.
    for (const auto& [bytes, valid] : std::vector<Case>{
             {test::skin_png(64, 64), true},
             {test::skin_png(64, 32), true},
             {test::skin_png(128, 128), false},
             {test::skin_png(64, 48), false},
             {test::skin_png(64, 64, 33), true},
             {test::skin_png(64, 64, 32), false},
             {test::skin_png(64, 64, 65536), true},
             {test::skin_png(64, 64, 65537), false},
             {bad_signature, false},
             {bad_chunk, false},
         })
        EXPECT_EQ(is_valid_skin_png(bytes), valid) << bytes.size() << " " << bytes.substr(16, 8).size();
}

TEST(SkinTextures, LenientBase64AndTheSlimModel) {
    auto parse = [](const std::string& profile) { return parse_skin_textures(json::Value::parse(profile)); };
    // {"textures":{"SKIN":{"url":"u?>","metadata":{"model":"slim"}}}}: the "?>" gives "/" and "+" in standard base64.
    std::string textures = R"({"textures":{"SKIN":{"url":"u?>","metadata":{"model":"slim"}}}})";
    std::string standard = crypto::base64_encode(textures);
    // The chosen text must encode to a "+" or "/", otherwise the URL-safe copy would equal the
    // standard one and prove nothing.
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
    std::string url_safe = standard;
    for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string padded_inside = standard.substr(0, 4) + "==" + standard.substr(4);

    // The standard alphabet, the URL-safe alphabet and stray padding inside the value all decode
    // to the same textures.
    for (const auto& value : {standard, url_safe, padded_inside}) {
        auto skin = parse(test::profile_with_value(value));
        ASSERT_TRUE(skin) << value;
        EXPECT_EQ(skin->url, "u?>");
        EXPECT_TRUE(skin->slim);
    }
    // The escaped "\n" becomes a real newline once the profile JSON is parsed, and a value holding
    // a newline yields no skin.
    EXPECT_FALSE(parse(test::profile_with_value(standard.substr(0, 8) + "\\n" + standard.substr(8))));

    auto plain = parse(test::skin_profile("https://t/x"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->slim);
    // No properties, properties that are not an array, a textures value that is not a string,
    // decoded text that is not JSON, and a url that is not a string all give no skin instead of an
    // error.
    for (const std::string& none : std::vector<std::string>{R"({})", R"({"properties":{}})", R"({"properties":[{"name":"textures","value":5}]})",
                             test::profile_with_value(crypto::base64_encode("not json")),
                             test::profile_with_value(crypto::base64_encode(R"({"textures":{"SKIN":{"url":1}}})"))})
        EXPECT_FALSE(parse(none)) << none;
}

TEST(SkinTextures, AddressesOnlyFromTheTextureHostComeBackAsHttps) {
    net::Endpoints ep;
    struct Case {
        std::string address;
        std::optional<std::string> rebuilt;
    };
    // Accepted addresses are rebuilt as https on the texture host with the path only: an http
    // scheme is upgraded, host case and the default 443 port are dropped, and the query and
    // fragment are removed. Any other port, host, scheme or an unparsable address gives nullopt.
    for (const auto& [address, rebuilt] : std::vector<Case>{
             {"http://textures.minecraft.net/texture/ab12?x=1#f", "https://textures.minecraft.net/texture/ab12"},
             {"https://TEXTURES.minecraft.net:443/texture/ab12", "https://textures.minecraft.net/texture/ab12"},
             {"https://textures.minecraft.net:8080/texture/ab12", std::nullopt},
             {"https://textures.minecraft.net.evil.example/texture/ab12", std::nullopt},
             {"https://evil.example/textures.minecraft.net/texture/ab12", std::nullopt},
             {"ftp://textures.minecraft.net/texture/ab12", std::nullopt},
             {"not a url", std::nullopt},
         })
        EXPECT_EQ(texture_url(address, ep), rebuilt) << address;
}

class FetchSkinTest : public test::DataDirTest {
protected:
    std::optional<bool> fetch(const std::string& id = uuid) { return fetch_skin(root(), *http, ep, id); }
    // Counts the session-service requests for this uuid, which shows whether a fetch was answered
    // from the cache.
    std::size_t profile_requests() const { return srv.count(std::string(test::session_prefix) + uuid); }
    // Moves the picture's modification time back, which is what freshness is judged by.
    void age_picture(std::chrono::seconds by) {
        auto p = skin_path(root(), uuid);
        fs::last_write_time(p, fs::last_write_time(p) - by);
    }

    test::HttpsServer srv;
    net::HttpClientHandle http = srv.client();
    net::Endpoints ep = srv.endpoints();
};

TEST_F(FetchSkinTest, FetchesCachesAndAnswersFromAFreshCache) {
    test::route_skin(srv, uuid, true);
    EXPECT_EQ(fetch(hyphenated), true);
    EXPECT_EQ(store::read_file(skin_path(root(), uuid)), test::skin_png());
    // The meta file holds only the slim flag, written as compact JSON.
    EXPECT_EQ(store::read_file(skin_meta_path(root(), uuid)), R"({"slim":true})");
    EXPECT_EQ(read_skin_meta(root(), hyphenated), true);
    // A cached picture is read back as a base64 PNG data URL.
    EXPECT_EQ(read_cached_skin(root(), uuid), "data:image/png;base64," + crypto::base64_encode(test::skin_png()));

    EXPECT_EQ(fetch(), true);
    // The second fetch came from the fresh cache, so the profile was asked for only once.
    EXPECT_EQ(profile_requests(), 1u);

    // Six hours old: asked again.
    age_picture(6h + 1s);
    test::route_skin(srv, uuid, false);
    EXPECT_EQ(fetch(), false);
    EXPECT_EQ(profile_requests(), 2u);

    // Fresh, but its meta file broken: asked again.
    store::write_file_atomic(skin_meta_path(root(), uuid), R"({"slim":true} x)");
    // Text after the JSON object makes the meta file unreadable.
    EXPECT_EQ(read_skin_meta(root(), uuid), std::nullopt);
    EXPECT_EQ(fetch(), false);
    EXPECT_EQ(profile_requests(), 3u);
}

TEST_F(FetchSkinTest, RefusalsAndFailuresKeepTheOlderCache) {
    test::route_skin(srv, uuid, true);
    ASSERT_EQ(fetch(), true);
    // At seven hours the cache is stale, so every case below reaches the server.
    age_picture(7h);
    const std::string profile = std::string(test::session_prefix) + uuid;

    struct Case {
        Reply profile;
        std::string result;
    };
    std::string elsewhere = test::skin_profile("https://evil.example/texture/5kin");
    // The texture host appears only in the path here, while the actual host and port are the test
    // server's, so the skin is refused as coming from an unexpected host.
    std::string with_port = test::skin_profile("https://127.0.0.1:1/textures.minecraft.net/texture/5kin");
    for (const auto& c : std::vector<Case>{
             {Reply::status_only(404), "none"},
             {Reply::status_only(500), "none"},
             {Reply::json(R"({"id":"x","properties":[]})"), "none"},
             {Reply::status_only(429), "Mojang limits skin requests, try again in a minute"},
             {Reply::ok("<html>"), "error decoding response body: "},
             {Reply::json(elsewhere), "skin from unexpected host"},
             {Reply::json(with_port), "skin from unexpected host"},
         }) {
        srv.route(profile, c.profile);
        std::string result = error_of([&] { EXPECT_EQ(fetch(), std::nullopt); });
        // A 404, a 500 or a profile without textures return nullopt without throwing, and error_of
        // then reports "no error". A 429, an undecodable body and a skin on another host throw.
        // Either way the older meta file and picture stay readable.
        EXPECT_TRUE(result.starts_with(c.result == "none" ? "no error" : c.result)) << result;
        EXPECT_EQ(read_skin_meta(root(), uuid), true);
        EXPECT_EQ(read_cached_skin(root(), uuid).substr(0, 22), "data:image/png;base64,");
    }

    test::route_skin(srv, uuid, false, test::skin_png(128, 128));
    // A downloaded picture that fails the PNG check is refused before anything is written, as is a
    // 404 from the texture host; the older picture and meta file stay unchanged.
    EXPECT_EQ(error_of([&] { fetch(); }), "not a valid skin image");
    srv.route(std::string(test::texture_path), Reply::status_only(404));
    EXPECT_TRUE(error_of([&] { fetch(); }).starts_with("HTTP status client error (404 Not Found)"));
    EXPECT_EQ(store::read_file(skin_path(root(), uuid)), test::skin_png());
    EXPECT_EQ(read_skin_meta(root(), uuid), true);
    EXPECT_EQ(error_of([&] { fetch("bad.uuid"); }), "bad uuid");
}

TEST_F(FetchSkinTest, CachedPictureChecks) {
    EXPECT_EQ(read_skin_meta(root(), uuid), std::nullopt);
    // With a directory in the picture's place the meta counts as unreadable, even though the meta
    // file itself is valid.
    fs::create_directories(skin_path(root(), uuid));  // a folder in the picture's place
    store::write_file_atomic(skin_meta_path(root(), uuid), R"({"slim":false})");
    EXPECT_EQ(read_skin_meta(root(), uuid), std::nullopt);
    fs::remove(skin_path(root(), uuid));

    store::write_file_atomic(skin_path(root(), uuid), "not a png at all, but long enough to be one");
    // read_skin_meta checks only that the picture file is present, so it still returns the flag,
    // while read_cached_skin validates the bytes and throws.
    EXPECT_EQ(read_skin_meta(root(), uuid), false);
    EXPECT_EQ(error_of([&] { read_cached_skin(root(), uuid); }), "cached skin is not valid");
    EXPECT_EQ(error_of([&] { read_cached_skin(root(), "x"); }), "bad uuid");
}

TEST_F(FetchSkinTest, AMetaFileThatCannotBeWrittenIsNamed) {
    test::route_skin(srv, uuid);
    // A directory in the meta file's place makes the final write fail, and the error names that
    // step.
    fs::create_directories(skin_meta_path(root(), uuid) / "blocked");
    EXPECT_TRUE(error_of([&] { fetch(); }).starts_with("write skin meta: ")) << error_of([&] { fetch(); });
    // The picture was already written when the meta write failed, so the picture is saved first.
    EXPECT_EQ(store::read_file(skin_path(root(), uuid)), test::skin_png());
}

}  // namespace
}  // namespace qm::account
