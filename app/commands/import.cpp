// Modpacks from the catalogues or from a file, one at a time (the slot in
// App); cancel_pack_install lives with the other signals.
#include "app/dispatch.hpp"
#include "core/modpack/install.hpp"

namespace qm::app {
namespace {

json::Value run_pack(App& app, const modpack::PackBody& body) {
    const modpack::PackEnv env{app.data_dir, *app.http, app.endpoints, app, [&app] { return app.settings.copy(); }};
    return modpack::run_pack_install(app.pack_install, env, body).to_json();
}

}  // namespace

void register_import_commands(CommandTable& table) {
    table.task("install_modrinth_pack", [](App& app, const Args& a) {
        auto project = a.req<std::string>("project");
        auto version = a.req<std::string>("version");
        auto icon = a.opt<std::string>("icon");
        // This one answers the instance itself, unless members of the pack
        // were left out: then the whole answer, as the other two give it.
        auto answer = run_pack(
            app, [&](modpack::PackRun& run) { return modpack::install_modrinth_pack(run, project, version, icon); });
        return answer.contains("skipped") ? answer : answer.at("instance");
    });
    table.task("install_curseforge_pack", [](App& app, const Args& a) {
        auto project = a.req<std::string>("project");
        auto version = a.req<std::string>("version");
        auto icon = a.opt<std::string>("icon");
        return run_pack(
            app, [&](modpack::PackRun& run) { return modpack::install_curseforge_pack(run, project, version, icon); });
    });
    table.task("import_pack_file", [](App& app, const Args& a) {
        auto path = a.req<std::string>("path");
        return run_pack(app, [&](modpack::PackRun& run) { return modpack::import_pack_file(run, path); });
    });
}

}  // namespace qm::app
