/*
 * Implements and registers the launcher's own commands. Settings are copied from, or written into,
 * the shared guarded record. File pickers go through the window shell, and links and restarts go
 * through platform calls. Saving keeps a fixed order: check, sanitise, then write the changes
 * under the settings lock. Only after the write succeeds do the memory copy and the presence state
 * change.
 */
#include "app/commands/app_commands.hpp"

#include "app/dispatch.hpp"
#include "app/launcher_path.hpp"
#include "app/links.hpp"
#include "core/error.hpp"
#include "core/platform/proc_query.hpp"
#include "core/platform/process.hpp"

namespace qm::app {

// The value is copied under the lock, so callers get a snapshot that later saves do not change.
store::Settings get_settings(App& app) { return app.settings.copy(); }

store::Settings save_settings(App& app, const store::Settings& received) {
    store::check_discord_presence(received);
    store::Settings sanitised = store::sanitize_settings(received);
    // The lock stays held across the file write, so two saves cannot interleave their
    // read-modify-write.
    auto current = app.settings.lock();
    // What the window changed; another launcher's changes of other options stay.
    // A failure leaves memory and presence alone.
    store::Settings saved = store::save_settings_changes(app.data_dir, *current, sanitised);
    *current = saved;
    presence_apply_settings(app.presence, saved);
    return saved;
}

namespace {

std::optional<std::string> pick(App& app, std::string_view title, FileFilter filter) {
    auto chosen = app.shell.pick_file(title, {std::move(filter)});
    // A cancelled dialog and a relative path both answer nullopt.
    if (!chosen || !chosen->is_absolute()) return std::nullopt;
    return chosen->string();
}

}  // namespace

std::optional<std::string> pick_pack_file(App& app) {
    return pick(app, "Modpack", {"Modpack", {"mrpack", "zip"}});
}

std::optional<std::string> pick_image(App& app) {
    return pick(app, "Bild", {"Bild", {"png", "jpg", "jpeg", "webp"}});
}

void open_url(std::string_view url) {
    if (!is_openable_link(url)) throw Error("only https links can be opened");
    platform::open_url_with_system_handler(url);  // the link as received
}

// The AppImage path is preferred. The launcher's own executable is used only when there is none.
void restart_app(App& app) {
    auto program = appimage_path();
    if (!program) program = launcher_path();
    if (!program) throw Error("cannot find the launcher file");
    // The new launcher keeps our working folder, environment and output (only
    // its input is nothing); it lives in a session of its own, since this one
    // ends right after.
    platform::SpawnOptions options;
    options.program = *program;
    options.out = platform::Output::Inherit;
    options.err = platform::Output::Inherit;
    options.new_session = true;
    // The child handle is detached, so this process neither waits for nor keeps the new launcher.
    platform::Child::spawn(options).detach();
    app.shell.exit(0);
}

namespace {

}  // namespace

void register_app_commands(CommandTable& table) {
    table.task("get_settings", [](App& app, const Args&) { return store::settings_value(get_settings(app)); });
    table.task("save_settings", [](App& app, const Args& a) {
        auto received = a.req_with("settings", [](const json::Reader& r) { return store::settings_from_json(r); });
        return store::settings_value(save_settings(app, received));
    });
    table.task("pick_pack_file", [](App& app, const Args&) { return json::or_null(pick_pack_file(app)); });
    table.task("pick_image", [](App& app, const Args&) { return json::or_null(pick_image(app)); });
    table.task("open_url", [](App&, const Args& a) { open_url(a.req<std::string>("url")); });
    table.sync("restart_app", [](App& app, const Args&) { restart_app(app); });
    table.sync("app_version", [](App&, const Args&) { return app_version(); });
    table.sync("system_memory_mb", [](App&, const Args&) { return platform::total_memory_mb(); });
}

}  // namespace qm::app
