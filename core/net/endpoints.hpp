#pragma once
// Every outside base URL and host list the launcher uses, with the real public
// defaults. Code reads hosts only from here; tests point it at the fixture
// server. The executable reads an override only from QUILLMARSH_ENDPOINTS
// (a JSON file of the same keys), used by the end-to-end tests.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"

namespace qm::net {

struct Endpoints {
    // Mojang: metadata, files, content, runtimes, session and textures.
    std::string version_manifest = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    std::string libraries = "https://libraries.minecraft.net";
    std::string resources = "https://resources.download.minecraft.net";
    std::string launcher_content = "https://launchercontent.mojang.com";
    std::string runtime_index =
        "https://launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    std::string session = "https://sessionserver.mojang.com";
    std::string textures = "https://textures.minecraft.net";
    // The hosts Mojang metadata may send us to (version files, client jars, runtimes).
    std::vector<std::string> mojang_hosts = {"launcher.mojang.com", "launchermeta.mojang.com",
                                             "piston-meta.mojang.com", "piston-data.mojang.com"};

    // Microsoft sign-in, Xbox Live, XSTS and the Minecraft services.
    std::string ms_authorize = "https://login.live.com/oauth20_authorize.srf";
    std::string ms_token = "https://login.live.com/oauth20_token.srf";
    std::string ms_redirect = "https://login.live.com/oauth20_desktop.srf";
    std::string xbox_user_auth = "https://user.auth.xboxlive.com/user/authenticate";
    std::string xsts_authorize = "https://xsts.auth.xboxlive.com/xsts/authorize";
    std::string minecraft_services = "https://api.minecraftservices.com";
    // Domains the sign-in window may show pages of (the domain or a sub-domain).
    std::vector<std::string> login_domains = {"live.com",   "microsoft.com", "microsoftonline.com",
                                              "msauth.net", "msftauth.net",  "xboxlive.com"};

    // Catalogues.
    std::string modrinth_api = "https://api.modrinth.com/v2";
    std::string modrinth_site = "https://modrinth.com";
    std::string curseforge_api = "https://api.curseforge.com/v1";
    std::string curseforge_proxy = "https://cf.holmvex.net/v1";
    std::string curseforge_site = "https://www.curseforge.com";

    // Mod loaders.
    std::string fabric_meta = "https://meta.fabricmc.net";
    std::string quilt_meta = "https://meta.quiltmc.org";
    std::string forge_maven = "https://maven.minecraftforge.net";
    std::string forge_files = "https://files.minecraftforge.net";
    std::string neoforge_maven = "https://maven.neoforged.net";

    // The launcher's own release storage.
    std::string update_manifest = "https://releases.holmvex.net/quillmarsh/latest.json";

    // Hosts that catalogue and pack files may be downloaded from (exact match).
    std::vector<std::string> download_hosts = {"github.com",         "raw.githubusercontent.com",
                                               "gitlab.com",         "cdn.modrinth.com",
                                               "edge.forgecdn.net",  "mediafilez.forgecdn.net",
                                               "media.forgecdn.net"};
    // Hosts whose pictures the front end may show (exact match).
    std::vector<std::string> image_hosts = {"cdn.modrinth.com", "media.forgecdn.net", "mediafilez.forgecdn.net",
                                            "edge.forgecdn.net"};

    // Reads an override file: every key optional, unknown keys refused so a
    // typo cannot silently leave a real host in a test run.
    static Endpoints from_json(std::string_view text);
    // Every key, as from_json reads it (the override file a test writes).
    json::Value to_json() const;

    // Every base URL and every host list, for tests that point them all at
    // their own server.
    void for_each_url(const std::function<void(std::string&)>& fn);
    void for_each_host_list(const std::function<void(std::vector<std::string>&)>& fn);
};

// Whether `host` (already lower case) is one of `hosts`, compared without case.
bool host_in(std::string_view host, const std::vector<std::string>& hosts);

}  // namespace qm::net
