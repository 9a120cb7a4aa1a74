// The mods view: listing, enabling and disabling, removal, identification.
#include "app/dispatch.hpp"
#include "core/content/identify.hpp"
#include "core/content/mods.hpp"

namespace qm::app {

void register_mod_commands(CommandTable& table) {
    table.task("list_mods", [](App& app, const Args& a) {
        return content::to_json(content::scan_mods(app.data_dir, a.req<std::string>("id")));
    });
    table.task("toggle_mod", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto file = a.req<std::string>("file");
        content::set_mod_enabled(app.data_dir, id, file, a.req<bool>("enabled"));
    });
    table.task("remove_mod", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        content::delete_mod(app.data_dir, id, a.req<std::string>("file"));
    });
    table.task("identify_mods", [](App& app, const Args& a) {
        return content::identify_mods_by_hash(app.data_dir, *app.http, app.endpoints, a.req<std::string>("id"));
    });
}

}  // namespace qm::app
