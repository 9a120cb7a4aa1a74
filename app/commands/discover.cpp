// The discover view: modpack search, pack versions, project pages and the
// contents of a pack.
#include "app/commands/catalogs.hpp"
#include "app/dispatch.hpp"
#include "core/catalog/details.hpp"
#include "core/catalog/search.hpp"
#include "core/modpack/preview.hpp"

namespace qm::app {

// Each handler is a task. CurseForge access is passed as a callable, so the settings lock is taken
// only when a CurseForge client is actually needed.
void register_discover_commands(CommandTable& table) {
    table.task("search_modpacks", [](App& app, const Args& a) {
        // "source" chooses the catalogue to search. "offset" pages through its results.
        auto source = a.req<std::string>("source");
        auto query = a.req<std::string>("query");
        auto offset = a.req<std::uint32_t>("offset");
        return catalog::to_json(
            catalog::search_modpacks(*app.http, app.endpoints, curseforge_access(app), source, query, offset));
    });
    table.task("modrinth_pack_versions", [](App& app, const Args& a) {
        // Modrinth versions need only the shared client and the endpoints, with no CurseForge
        // access.
        return catalog::to_json(
            catalog::modrinth_pack_versions(*app.http, app.endpoints, a.req<std::string>("project")));
    });
    table.task("curseforge_pack_versions", [](App& app, const Args& a) {
        // CurseForge versions get the access callable but no endpoints.
        return catalog::to_json(
            catalog::curseforge_pack_versions(*app.http, curseforge_access(app), a.req<std::string>("project")));
    });
    table.task("project_details", [](App& app, const Args& a) {
        auto source = a.req<std::string>("source");
        auto id = a.req<std::string>("id");
        return catalog::project_details(*app.http, app.endpoints, curseforge_access(app), source, id).to_json();
    });
    table.task("modpack_contents", [](App& app, const Args& a) {
        auto source = a.req<std::string>("source");
        auto project = a.req<std::string>("project");
        // The pack contents also get the data folder, alongside both catalogues.
        return modpack::to_json(
            modpack::modpack_contents(*app.http, app.endpoints, app.data_dir, curseforge_access(app), source, project));
    });
}

}  // namespace qm::app
