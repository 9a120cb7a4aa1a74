#pragma once
// The skin cache: every saved account's skin picture and arm model, kept in
// "cache/skins" as "<id>.png" (the picture exactly as downloaded) and
// "<id>.json" ({"slim":bool}), filled from the Mojang session service and
// texture host at most once in six hours per account. Nothing here takes a
// lock: each file is replaced by a rename, so a reader sees a whole picture.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/store/json.hpp"

namespace qm::account {

namespace fs = std::filesystem;

struct SkinInfo {
    bool slim = false;
    static SkinInfo from_json(const json::Reader& r);
};

struct SkinTextures {
    std::string url;
    bool slim = false;
};

fs::path skins_dir(const fs::path& data_dir);
// The picture and meta files of an account; "bad uuid" unless the uuid
// without its "-" is 32 ASCII letters, digits or "_".
fs::path skin_path(const fs::path& data_dir, std::string_view uuid);
fs::path skin_meta_path(const fs::path& data_dir, std::string_view uuid);

// Modified less than six hours ago (and not in the future).
bool is_skin_fresh(const fs::path& path) noexcept;
// A PNG of 33 to 65536 bytes whose IHDR says 64 wide and 32 or 64 high.
bool is_valid_skin_png(std::string_view bytes) noexcept;

// The skin address and arm model of a session-service profile, or nullopt
// when it names no skin.
std::optional<SkinTextures> parse_skin_textures(const json::Value& profile);
// The address rebuilt as https on the texture host, or nullopt when it lies
// anywhere else (another host, another scheme, an explicit port).
std::optional<std::string> texture_url(std::string_view address, const net::Endpoints& endpoints);

// The slim flag of the account's cached skin, fetched first unless a fresh
// one is cached; nullopt when the account has no skin at Mojang.
std::optional<bool> fetch_skin(const fs::path& data_dir, const net::HttpClient& http,
                               const net::Endpoints& endpoints, std::string_view uuid);
// The cached slim flag; nullopt without a cached picture or a readable meta
// file. Never fails.
std::optional<bool> read_skin_meta(const fs::path& data_dir, std::string_view uuid) noexcept;
// "data:image/png;base64,..." of the cached picture.
std::string read_cached_skin(const fs::path& data_dir, std::string_view uuid);

}  // namespace qm::account
