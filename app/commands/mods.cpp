// The mods view: listing, enabling and disabling, removal, search and
// installation, identification and updates.
#include "app/commands/catalogs.hpp"
#include "app/dispatch.hpp"
#include "core/content/identify.hpp"
#include "core/content/install.hpp"
#include "core/content/mods.hpp"
#include "core/content/updates.hpp"

namespace qm::app {

// Every mod command reads its arguments with a.req under the names shown and hands them, with
// app.data_dir, to the content layer.
void register_mod_commands(CommandTable& table) {
    table.task("list_mods", [](App& app, const Args& a) {
        // The scan result for instance "id" goes through content::to_json.
        return content::to_json(content::scan_mods(app.data_dir, a.req<std::string>("id")));
    });
    table.task("toggle_mod", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto file = a.req<std::string>("file");
        // The "enabled" flag chooses the state the named file is set to; the command returns
        // nothing.
        content::set_mod_enabled(app.data_dir, id, file, a.req<bool>("enabled"));
    });
    table.task("remove_mod", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        // The command returns nothing once delete_mod finishes.
        content::delete_mod(app.data_dir, id, a.req<std::string>("file"));
    });
    table.task("search_mods", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto query = a.req<std::string>("query");
        auto offset = a.req<std::uint32_t>("offset");
        auto source = a.req<std::string>("source");
        // Search results are passed through catalog::to_json, not content::to_json. The catalogs
        // come from catalogs(app), and "offset" is passed through unchanged.
        return catalog::to_json(content::search_mods(app.data_dir, catalogs(app), id, query, offset, source));
    });
    table.task("mod_dependencies", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto project = a.req<std::string>("project");
        auto source = a.req<std::string>("source");
        // The dependencies of "project" in "source" are returned as a JSON array.
        return json::array_of(content::mod_dependencies(app.data_dir, catalogs(app), id, project, source));
    });
    table.task("install_mod", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto project = a.req<std::string>("project");
        auto source = a.req<std::string>("source");
        auto deps = a.req<bool>("deps");
        // The "deps" flag is passed through to install_mod, and the result's own to_json is
        // returned.
        return content::install_mod(app.data_dir, catalogs(app), id, project, source, deps).to_json();
    });
    table.task("check_mod_updates", [](App& app, const Args& a) {
        return content::to_json(
            content::check_mod_updates(app.data_dir, *app.http, app.endpoints, a.req<std::string>("id")));
    });
    table.task("update_mods", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto files = a.req<std::vector<std::string>>("files");
        // The "files" list is passed through, and the value of update_mods is returned unchanged.
        return content::update_mods(app.data_dir, *app.http, app.endpoints, id, files);
    });
    table.task("identify_mods", [](App& app, const Args& a) {
        // The value of identify_mods_by_hash is returned unchanged.
        return content::identify_mods_by_hash(app.data_dir, *app.http, app.endpoints, a.req<std::string>("id"));
    });
}

}  // namespace qm::app
