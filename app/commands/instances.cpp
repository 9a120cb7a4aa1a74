// The instance commands: thin handlers over the instance store.
#include <algorithm>
#include <array>
#include <string_view>

#include "app/commands/instances.hpp"
#include "app/dispatch.hpp"
#include "core/error.hpp"
#include "core/modpack/export.hpp"
#include "core/platform/process.hpp"
#include "core/session/reattach.hpp"
#include "core/session/running.hpp"
#include "core/store/files.hpp"
#include "core/store/instance_commands.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::app {

bool has_session(App& app, std::string_view id) {
    auto sessions = app.sessions.lock();
    return std::any_of(sessions->begin(), sessions->end(),
                       [&](const auto& entry) { return is_session_of(entry.first, id); });
}

json::Value instance_for_page(const fs::path& root, const store::Instance& instance) {
    json::Value value = store::instance_value(instance);
    std::optional<std::string> version;
    if (instance.icon && store::is_valid_id(instance.id) && store::is_icon_file_name(*instance.icon))
        version = store::file_version(store::icon_path(root, instance.id, *instance.icon));
    value["icon_version"] = json::or_null(version);
    return value;
}

void open_instance_folder(App& app, std::string_view id, std::string_view folder) {
    static constexpr std::array<std::string_view, 8> folders = {
        "", "mods", "saves", "shaderpacks", "screenshots", "resourcepacks", "config", "logs"};
    if (!store::is_valid_id(id) || std::find(folders.begin(), folders.end(), folder) == folders.end())
        throw Error("unknown folder");
    fs::path target = store::instance_game_dir(app.data_dir, id);
    if (!folder.empty()) target /= folder;
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) throw os_error(ec.value());
    platform::open_url_with_system_handler(target.string());
}

std::optional<std::string> export_instance(App& app, std::string_view id, std::string_view format) {
    const auto chosen_format = modpack::parse_export_format(format);
    if (!chosen_format) throw Error("unknown format");
    const store::Instance instance = store::load_instance(app.data_dir, id);
    const std::string ext(modpack::export_extension(*chosen_format));
    const auto target = app.shell.save_file(
        "", modpack::export_file_name(instance.name) + "." + ext,
        {FileFilter{std::string(modpack::export_filter_name(*chosen_format)), {ext}}});
    if (!target || !target->is_absolute()) return std::nullopt;
    if (*chosen_format == modpack::ExportFormat::zip)
        modpack::export_zip(app.data_dir, id, *target);
    else
        modpack::export_mrpack(*app.http, app.endpoints, app.data_dir, id, *target);
    return target->string();
}

// Arguments are read into locals one statement at a time: the first failing
// one in parameter order decides the error, and the order of a call's
// arguments is not fixed in C++.
void register_instance_commands(CommandTable& table) {
    using std::string;
    table.task("list_instances", [](App& app, const Args&) {
        json::Value list = json::Value::array();
        for (const auto& i : store::list_instances(app.data_dir)) list.push_back(instance_for_page(app.data_dir, i));
        return list;
    });
    table.task("create_instance", [](App& app, const Args& a) {
        auto name = a.req<string>("name");
        auto mc_version = a.req<string>("mcVersion");
        auto loader = a.req<string>("loader");
        return instance_for_page(app.data_dir, store::create_instance(app.data_dir, name, mc_version, loader));
    });
    table.task("delete_instance", [](App& app, const Args& a) {
        const auto id = a.req<string>("id");
        // The game's follow lock, taken without waiting and held while the
        // folder goes: held elsewhere, a launcher (this one or another) is
        // starting the game, from the first step of its preparation, or
        // follows it; and no launch takes the lock meanwhile. Where no such
        // lock can be had, the sessions and running records alone decide.
        session::FollowLock follow;
        if (follow.try_take(app.data_dir, id) == session::FollowLock::Outcome::held_elsewhere)
            throw Error("cannot delete a running instance");
        // Also a game another launcher on this data folder runs.
        store::delete_instance(app.data_dir, id, [&app](std::string_view id) {
            return has_session(app, id) || session::recorded_game_running(app.data_dir, id);
        });
    });
    table.task("duplicate_instance", [](App& app, const Args& a) {
        return instance_for_page(app.data_dir, store::duplicate_instance(app.data_dir, a.req<string>("id")));
    });
    table.task("rename_instance", [](App& app, const Args& a) {
        auto id = a.req<string>("id");
        store::rename_instance(app.data_dir, id, a.req<string>("name"));
    });
    table.task("set_instance_memory", [](App& app, const Args& a) {
        auto id = a.req<string>("id");
        store::set_instance_memory(app.data_dir, id, a.opt<std::uint32_t>("mb"));
    });
    table.task("open_instance_folder", [](App& app, const Args& a) {
        auto id = a.req<string>("id");
        open_instance_folder(app, id, a.req<string>("folder"));
    });
    table.task("set_instance_icon", [](App& app, const Args& a) {
        auto id = a.req<string>("id");
        store::set_instance_icon(app.data_dir, id, fs::path(a.req<string>("path")));
    });
    table.task("export_instance", [](App& app, const Args& a) {
        auto id = a.req<string>("id");
        auto format = a.req<string>("format");
        return json::or_null(export_instance(app, id, format));
    });
    table.task("clear_instance_icon",
               [](App& app, const Args& a) { store::clear_instance_icon(app.data_dir, a.req<string>("id")); });
}

}  // namespace qm::app
