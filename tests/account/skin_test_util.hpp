#pragma once
// Skin pictures and session-service profiles for the fixture server.

#include <cstdint>
#include <string>

#include "core/crypto.hpp"
#include "support/https_server.hpp"

namespace qm::test {

inline constexpr std::string_view session_prefix = "/sessionserver.mojang.com/session/minecraft/profile/";
inline constexpr std::string_view texture_path = "/textures.minecraft.net/texture/5kin";

// A PNG head with that width and height, padded to `size` bytes.
inline std::string skin_png(std::uint32_t width = 64, std::uint32_t height = 64, std::size_t size = 40) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xFF);
    png.resize(size, '\0');
    return png;
}

// A session-service profile whose textures value is `value` as given.
inline std::string profile_with_value(const std::string& value) {
    return R"({"id":"x","name":"Steve","properties":[{"name":"other","value":"e30="},{"name":"textures","value":")" +
           value + R"("}]})";
}

// A profile naming a skin at `url`.
inline std::string skin_profile(const std::string& url, bool slim = false) {
    std::string textures = R"({"textures":{"SKIN":{"url":")" + url + "\"" +
                           (slim ? R"(,"metadata":{"model":"slim"})" : "") + "}}}";
    return profile_with_value(crypto::base64_encode(textures));
}

// The session service and the texture host answering a skin for `uuid` (no "-").
inline void route_skin(HttpsServer& srv, const std::string& uuid, bool slim = false, std::string png = skin_png()) {
    srv.route(std::string(session_prefix) + uuid, Reply::json(skin_profile(srv.url(texture_path), slim)));
    srv.route(std::string(texture_path), Reply::ok(std::move(png)));
}

}  // namespace qm::test
