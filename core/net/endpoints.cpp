/*
 * Maps each JSON key of the endpoint override to a pointer to an Endpoints member, so one pair of
 * tables drives writing, reading and the hooks that rewrite every URL or host list. to_json writes
 * the string fields and then the lists, in table order. from_json starts from the defaults, looks
 * each member key up in both tables and assigns the typed value, refusing any key found in
 * neither.
 */
#include "core/net/endpoints.hpp"

#include <strings.h>

namespace qm::net {
namespace {

// A JSON key and the string member it reads and writes; List below does the same for host-list
// members.
struct Str {
    const char* key;
    std::string Endpoints::*field;
};
// The order here is the order of to_json's keys and of for_each_url's calls. A member added to
// Endpoints needs an entry here too, or from_json refuses its key and to_json leaves it out.
const Str strings[] = {
    {"version_manifest", &Endpoints::version_manifest}, {"libraries", &Endpoints::libraries},
    {"resources", &Endpoints::resources},               {"launcher_content", &Endpoints::launcher_content},
    {"runtime_index", &Endpoints::runtime_index},       {"session", &Endpoints::session},
    {"textures", &Endpoints::textures},                 {"ms_authorize", &Endpoints::ms_authorize},
    {"ms_token", &Endpoints::ms_token},                 {"ms_redirect", &Endpoints::ms_redirect},
    {"xbox_user_auth", &Endpoints::xbox_user_auth},     {"xsts_authorize", &Endpoints::xsts_authorize},
    {"minecraft_services", &Endpoints::minecraft_services},
    {"modrinth_api", &Endpoints::modrinth_api},         {"modrinth_site", &Endpoints::modrinth_site},
    {"curseforge_api", &Endpoints::curseforge_api},     {"curseforge_proxy", &Endpoints::curseforge_proxy},
    {"curseforge_site", &Endpoints::curseforge_site},   {"fabric_meta", &Endpoints::fabric_meta},
    {"quilt_meta", &Endpoints::quilt_meta},             {"forge_maven", &Endpoints::forge_maven},
    {"forge_files", &Endpoints::forge_files},           {"neoforge_maven", &Endpoints::neoforge_maven},
    {"update_manifest", &Endpoints::update_manifest},
};
struct List {
    const char* key;
    std::vector<std::string> Endpoints::*field;
};
const List lists[] = {
    {"mojang_hosts", &Endpoints::mojang_hosts},
    {"download_hosts", &Endpoints::download_hosts},
    {"image_hosts", &Endpoints::image_hosts},
    {"login_domains", &Endpoints::login_domains},
};

}  // namespace

// Lengths are compared first, so strncasecmp never reads past either string and only whole names
// match: "modrinth.com" does not match "cdn.modrinth.com". An empty list gives false.
bool host_in(std::string_view host, const std::vector<std::string>& hosts) {
    for (const auto& h : hosts)
        if (h.size() == host.size() && ::strncasecmp(h.data(), host.data(), h.size()) == 0) return true;
    return false;
}

void Endpoints::for_each_url(const std::function<void(std::string&)>& fn) {
    for (const auto& s : strings) fn(this->*s.field);
}

void Endpoints::for_each_host_list(const std::function<void(std::vector<std::string>&)>& fn) {
    for (const auto& l : lists) fn(this->*l.field);
}

json::Value Endpoints::to_json() const {
    json::Value out = json::Value::object();
    for (const auto& s : strings) out[s.key] = this->*s.field;
    for (const auto& l : lists) out[l.key] = this->*l.field;
    return out;
}

Endpoints Endpoints::from_json(std::string_view text) {
    Endpoints e;
    auto doc = json::Document::parse(text);
    auto obj = doc.root().object("struct Endpoints");
    // Keys absent from the text keep the defaults of `e`; if the reader passes a key twice, the
    // later value overwrites the earlier. `return void(...)` assigns and leaves the void lambda at
    // the first table hit, so only a key matching neither table reaches fail.
    obj.each_member("struct Endpoints", [&](const std::string& key, const json::Reader& value) {
        for (const auto& s : strings)
            if (key == s.key) return void(e.*s.field = value.as<std::string>());
        for (const auto& l : lists)
            if (key == l.key) return void(e.*l.field = value.as<std::vector<std::string>>());
        value.fail("unknown field `" + key + "`");
    });
    return e;
}

}  // namespace qm::net
