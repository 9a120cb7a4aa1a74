// Account commands: signing in and out, and who is playing with which skin.
// The player and list commands read only local files; the refresh commands
// may ask the Mojang services. None of the skin commands fails: a skin that
// cannot be had is reported in "skin_error" or left out.

#include <iostream>

#include "app/dispatch.hpp"
#include "app/signin.hpp"
#include "core/account/accounts.hpp"
#include "core/account/login_cache.hpp"
#include "core/account/skins.hpp"

namespace qm::app {
namespace {

using OptText = std::optional<std::string>;

// A missing text becomes JSON null, not an empty string.
json::Value text_or_null(const OptText& text) { return text ? json::Value(*text) : json::Value(nullptr); }

// The answer of player_info and refresh_skin. Its defaults mean that nobody is signed in.
struct PlayerInfo {
    bool signed_in = false;
    std::string name;
    OptText skin;
    bool slim = false;
    OptText skin_error;

    json::Value to_json() const {
        return {{"signed_in", signed_in},
                {"name", name},
                {"skin", text_or_null(skin)},
                {"slim", slim},
                {"skin_error", text_or_null(skin_error)}};
    }
};

// The settings handle is a temporary, so the lock ends with that statement. An active uuid that
// has no entry in the accounts file is answered as signed out.
PlayerInfo active_skin_info(App& app, bool refresh) {
    const OptText active = app.settings.lock()->active_account;
    PlayerInfo info;
    if (!active) return info;
    const auto accounts = account::read_accounts(app.data_dir);
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.uuid == *active; });
    if (it == accounts.end()) return info;
    info.signed_in = true;
    info.name = it->name;

    std::optional<bool> slim;
    // A failed fetch records its message and falls back to the stored skin data below.
    if (refresh) {
        try {
            slim = account::fetch_skin(app.data_dir, *app.http, app.endpoints, it->uuid);
        } catch (const std::exception& e) {
            info.skin_error = e.what();
        }
    }
    // This runs when there was no refresh or the fetch gave nothing. The stored metadata then
    // decides whether a skin is known.
    if (!slim) slim = account::read_skin_meta(app.data_dir, it->uuid);
    if (!slim) {
        // A refresh that found no skin and raised no error reports a message. A plain read stays
        // silent.
        if (refresh && !info.skin_error) info.skin_error = "Dein Konto hat keinen eigenen Skin";
        return info;
    }
    // slim is set only after the cached picture has been read. A read failure leaves the default
    // and fills skin_error instead.
    try {
        info.skin = account::read_cached_skin(app.data_dir, it->uuid);
        info.slim = *slim;
    } catch (const std::exception& e) {
        info.skin_error = e.what();
    }
    return info;
}

// Only local files are read. An account whose stored skin cannot be read is listed with a null
// skin.
json::Value list_accounts_with_skins(const fs::path& data_dir) {
    json::Value list = json::Value::array();
    for (const auto& a : account::read_accounts(data_dir)) {
        OptText skin;
        if (account::read_skin_meta(data_dir, a.uuid)) {
            try {
                skin = account::read_cached_skin(data_dir, a.uuid);
            } catch (const std::exception&) {
                // Listed without a picture; the player view names the reason.
            }
        }
        list.push_back({{"uuid", a.uuid}, {"name", a.name}, {"skin", text_or_null(skin)}});
    }
    return list;
}

}  // namespace

void register_account_commands(CommandTable& table) {
    table.task("ms_login", [](App& app, const Args&) { return ms_login(app).to_json(); });
    // The account is removed first. Then, under the settings lock, it stops being the active
    // account if it was.
    table.task("remove_account", [](App& app, const Args& a) {
        auto uuid = a.req<std::string>("uuid");
        account::remove_account(app.data_dir, *app.login_cache, uuid);
        auto settings = app.settings.lock();
        account::forget_active_account(*settings, app.data_dir, uuid);
    });
    table.task("player_info", [](App& app, const Args&) { return active_skin_info(app, false).to_json(); });
    table.task("refresh_skin", [](App& app, const Args&) { return active_skin_info(app, true).to_json(); });
    table.task("list_accounts", [](App& app, const Args&) { return list_accounts_with_skins(app.data_dir); });
    // Each account is fetched on its own. A failure is written to standard error and the others
    // still run. The list is then rebuilt from the local files.
    table.task("refresh_account_skins", [](App& app, const Args&) {
        for (const auto& a : account::read_accounts(app.data_dir)) {
            try {
                account::fetch_skin(app.data_dir, *app.http, app.endpoints, a.uuid);
            } catch (const std::exception& e) {
                std::cerr << "skins: " << e.what() << "\n";
            }
        }
        return list_accounts_with_skins(app.data_dir);
    });
}

}  // namespace qm::app
