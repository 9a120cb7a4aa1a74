// The content view: every kind of content of an instance, and its groups.
#include "app/commands/catalogs.hpp"
#include "app/dispatch.hpp"
#include "core/content/content.hpp"
#include "core/content/drop.hpp"
#include "core/content/index.hpp"
#include "core/content/install.hpp"
#include "core/content/worlds.hpp"
#include "core/modpack/missing.hpp"

namespace qm::app {

// Each handler reads its arguments into locals one statement at a time. The first missing or bad
// argument, in parameter order, decides the error.
void register_content_commands(CommandTable& table) {
    table.task("set_content_group", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto files = a.req<std::vector<std::string>>("files");
        // A missing "group" is passed as nullopt.
        content::set_content_group(app.data_dir, id, files, a.opt<std::string>("group"));
    });
    table.task("list_content", [](App& app, const Args& a) {
        return content::to_json(content::list_content(app.data_dir, a.req<std::string>("id")));
    });
    table.task("toggle_content", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto kind = a.req<std::string>("kind");
        auto file = a.req<std::string>("file");
        // "world" is optional and names a world inside the instance for content that lives there.
        auto world = a.opt<std::string>("world");
        content::toggle_content(app.data_dir, id, kind, file, world, a.req<bool>("enabled"));
    });
    table.task("remove_content", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto kind = a.req<std::string>("kind");
        auto file = a.req<std::string>("file");
        content::remove_content(app.data_dir, id, kind, file, a.opt<std::string>("world"));
    });
    table.task("list_worlds", [](App& app, const Args& a) {
        // Without an id, the worlds of all instances are listed. With an id, only that instance's
        // worlds are listed.
        auto id = a.opt<std::string>("id");
        return content::to_json(id ? content::list_instance_worlds(app.data_dir, *id)
                                   : content::list_all_worlds(app.data_dir));
    });
    table.task("search_content", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto kind = a.req<std::string>("kind");
        auto query = a.req<std::string>("query");
        auto offset = a.req<std::uint32_t>("offset");
        // catalogs(app) is built on each call, so the CurseForge client follows the settings of
        // the moment.
        return catalog::to_json(content::search_content(app.data_dir, catalogs(app), id, kind, query, offset));
    });
    table.task("install_content", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        auto kind = a.req<std::string>("kind");
        auto project = a.req<std::string>("project");
        auto world = a.opt<std::string>("world");
        // Like search, this takes its catalogue access fresh and answers the install result as
        // JSON.
        return content::install_content(app.data_dir, catalogs(app), id, kind, project, world).to_json();
    });
    table.task("add_files", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        // "paths" is a list of files to add to instance `id`.
        return content::add_files(app.data_dir, id, a.req<std::vector<std::string>>("paths")).to_json();
    });
    table.task("dismiss_missing", [](App& app, const Args& a) {
        auto id = a.req<std::string>("id");
        // The missing entry is named by "name" within instance `id`.
        modpack::dismiss_missing(app.data_dir, id, a.req<std::string>("name"));
    });
    table.task("list_screenshots",
               [](App& app, const Args&) { return content::to_json(content::list_screenshots(app.data_dir)); });
}

}  // namespace qm::app
