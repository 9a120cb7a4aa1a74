/*
 * Runs the sign-in command. ms_login builds an authorization address with a fresh random state and
 * opens a window on it without the bridge. It then waits on a future that the window's two
 * handlers race to fill through the shared PendingLogin: the navigation filter turns the redirect
 * into the code or an error and keeps the window on https sign-in hosts, and the destroy handler
 * turns a closed window into a cancellation. Once the future is ready, the window is closed unless
 * it is already gone. The code is then traded for tokens, and the account is saved, cached and
 * written to the settings as the active one.
 */
#include "app/signin.hpp"

#include <chrono>
#include <iostream>

#include <curl/curl.h>

#include "app/percent.hpp"
#include "core/account/accounts.hpp"
#include "core/account/token_chain.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/store/settings.hpp"
#include "core/store/validators.hpp"

namespace qm::app {
namespace {

// ms_login closes the window by this label, and open_window throws for a label that is already
// open, so a second sign-in cannot open a window while one is still open.
constexpr std::string_view window_label = "msa";

// Plus signs become spaces before percent-decoding, so a plus that comes from decoding %2B stays a
// plus: "a+b%2Bc" gives "a b+c".
std::string form_decode(std::string_view text) {
    std::string plus_as_space(text);
    for (char& c : plus_as_space)
        if (c == '+') c = ' ';
    return percent_decode(plus_as_space);
}

// The normalised URL without its query and fragment.
std::string_view without_query(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

}  // namespace

std::string new_login_state() {
    // The 16 bytes become 32 hex digits; only the top bits of bytes 6 and 8 are fixed, which
    // leaves 122 random bits.
    std::string bytes = crypto::random_bytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return store::hex_lower(bytes);
}

// The state goes out in this query and must come back unchanged in the redirect, where
// parse_login_redirect compares it.
std::string authorize_url(const net::Endpoints& endpoints, std::string_view client_id, std::string_view state) {
    return endpoints.ms_authorize + "?" +
           net::form_encode({{"client_id", std::string(client_id)},
                             {"response_type", "code"},
                             {"redirect_uri", endpoints.ms_redirect},
                             {"scope", std::string(account::oauth_scope)},
                             {"prompt", "select_account"},
                             {"state", std::string(state)}});
}

std::optional<std::string> query_param(const net::Url& url, std::string_view name) {
    char* raw = nullptr;
    // curl allocates the query text; it is copied and freed at once. A URL without a query answers
    // nullopt.
    if (curl_url_get(static_cast<CURLU*>(url.handle()), CURLUPART_QUERY, &raw, 0) != CURLUE_OK || !raw)
        return std::nullopt;
    std::string query = raw;
    curl_free(raw);
    std::string_view rest = query;
    while (true) {
        // Each pair is split at its first '=', and the name is decoded before comparing. For
        // "a=1&state=x%20y", asking for "state" skips "a=1" and answers "x y"; a pair without '='
        // gives an empty value.
        std::string_view pair = rest.substr(0, rest.find('&'));
        auto eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        // When the pair covers all of the rest, the last pair has been checked; otherwise the pair
        // and its '&' are dropped.
        if (pair.size() == rest.size()) return std::nullopt;
        rest.remove_prefix(pair.size() + 1);
    }
}

std::string parse_login_redirect(std::string_view url, std::string_view expected_state) {
    // The text carries the code: it never goes into the error.
    auto parsed = net::Url::parse(url);
    if (!parsed) throw Error("invalid redirect url");
    // Checked first, so an error or a code from a redirect with a different or missing state is
    // refused as a mismatch; nullopt never equals the expected state.
    if (query_param(*parsed, "state") != expected_state) throw Error("login state mismatch");
    // The service's error value goes into the message; only the code is kept out.
    if (auto error = query_param(*parsed, "error")) throw Error("login denied: " + *error);
    auto code = query_param(*parsed, "code");
    if (!code) throw Error("no code in redirect");
    return *code;
}

bool is_login_host(std::string_view host, const net::Endpoints& endpoints) {
    for (const auto& domain : endpoints.login_domains) {
        if (host == domain) return true;
        // The character before the suffix must be a dot: with "live.com", "login.live.com" matches
        // but "notlive.com" does not.
        if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

bool on_login_navigation(std::string_view url, const net::Endpoints& endpoints, const std::string& state,
                         PendingLogin& pending) {
    auto parsed = net::Url::parse(url);
    if (!parsed) return false;
    auto redirect = net::Url::parse(endpoints.ms_redirect);
    // The redirect is the redirect page itself (same scheme, host, port and
    // path), whatever its query; it is turned into the outcome, never loaded.
    if (redirect && without_query(parsed->text()) == without_query(redirect->text())) {
        // send calls the lambda at once under its lock, so the reference capture of parsed is
        // still alive. A later redirect finds the sender gone and changes nothing.
        pending.send([&] { return parse_login_redirect(parsed->text(), state); });
        return false;
    }
    // Every other address loads only over https to a non-empty sign-in host; a blocked address
    // leaves the outcome unsent.
    return parsed->is_https() && !parsed->host().empty() && is_login_host(parsed->host(), endpoints);
}

void on_login_window_destroyed(PendingLogin& pending) {
    {
        // Set before the cancellation is sent, so ms_login, which reads it only after the future
        // is ready, sees it whenever the cancellation was the outcome. If the redirect sent first,
        // the send below does nothing.
        std::lock_guard lock(pending.mutex);
        pending.window_gone = true;
    }
    pending.send([]() -> std::string { throw Error("login cancelled"); });
}

LoginReply ms_login(App& app) {
    using namespace std::chrono_literals;
    // Copied out so that the settings lock is not held for the whole sign-in.
    const std::string client_id = app.settings.lock()->ms_client_id;
    const std::string state = new_login_state();
    auto url = net::Url::parse(authorize_url(app.endpoints, client_id, state));
    if (!url) throw Error("invalid sign-in address");

    // Shared by both handlers and this call, so it lives as long as the last of them needs it. The
    // promise exists before the window opens, so no handler finds it missing too early.
    auto pending = std::make_shared<PendingLogin>();
    std::future<std::string> outcome = pending->sender.emplace().get_future();

    WindowSpec spec{.label = std::string(window_label),
                    .title = "Microsoft-Anmeldung",
                    .url = url->text(),
                    .width = 520,
                    .height = 700,
                    .bridge = false};
    spec.navigation_filter = [pending, state, endpoints = app.endpoints](std::string_view target) {
        return on_login_navigation(target, endpoints, state, *pending);
    };
    spec.on_destroyed = [pending] { on_login_window_destroyed(*pending); };
    app.shell.open_window(spec);

    // Polls every 100 ms so that a shutdown ends the wait even when neither handler ever fires.
    while (outcome.wait_for(100ms) != std::future_status::ready) {
        // The launcher is closing: its windows go with it.
        if (app.runtime.shutting_down()) throw Error("login cancelled");
    }
    // A window the user closed is gone already, and the label may belong to
    // the next sign-in by now.
    bool window_gone = [&] {
        std::lock_guard lock(pending->mutex);
        return pending->window_gone;
    }();
    if (!window_gone) {
        try {
            app.shell.close_window(window_label);
        } catch (const std::exception& e) {
            std::cerr << "sign-in: closing the window: " << e.what() << "\n";
        }
    }

    // get rethrows a cancellation, mismatch or denial sent by a handler; the window has already
    // been dealt with by this point.
    const std::string code = outcome.get();
    account::LoginResult login = account::login_with_code(*app.http, app.endpoints, client_id, code);
    account::save_account(app.data_dir, {login.uuid, login.name, login.refresh_token});
    {
        auto cache = app.login_cache->lock();
        (*cache)[login.uuid] = {login.session, account::login_expiry(std::chrono::steady_clock::now(), login.expires_in)};
    }
    {
        auto settings = app.settings.lock();
        // A copy is changed and passed with the current settings to save_settings_changes, whose
        // result replaces them while the lock is held.
        store::Settings changed = *settings;
        changed.active_account = login.uuid;
        *settings = store::save_settings_changes(app.data_dir, *settings, changed);
    }
    return {login.uuid, login.name};
}

}  // namespace qm::app
