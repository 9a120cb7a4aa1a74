#pragma once
// Signing a Microsoft account in: the sign-in window ("msa") shows the
// account pages, its navigation filter keeps it on the Microsoft and Xbox Live
// domains and catches the redirect that carries the authorization code; the
// code then runs the token chain, and the account is saved, cached and made
// the active one.
//
// The authorization code and every token stay out of error texts and logs.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/url.hpp"

namespace qm::app {

// The answer of ms_login.
struct LoginReply {
    std::string uuid;
    std::string name;
    json::Value to_json() const { return {{"uuid", uuid}, {"name", name}}; }
};

// Where the window's handlers hand the one outcome (a code, or an error) to
// the waiting command: whichever handler comes first takes the sender.
struct PendingLogin {
    std::mutex mutex;
    std::optional<std::promise<std::string>> sender;
    bool window_gone = false;  // the window has been destroyed

    // Sends the outcome of `make` when the sender is still there; `make`
    // answers the code or throws the error. False when it was already taken.
    template <class F>
    bool send(F&& make) {
        std::lock_guard lock(mutex);
        if (!sender) return false;
        try {
            sender->set_value(make());
        } catch (...) {
            sender->set_exception(std::current_exception());
        }
        sender.reset();
        return true;
    }
};

// A fresh random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_login_state();

std::string authorize_url(const net::Endpoints& endpoints, std::string_view client_id, std::string_view state);

// The decoded value of the first query pair with that decoded name.
std::optional<std::string> query_param(const net::Url& url, std::string_view name);

// The authorization code of the redirect, checked against the state.
std::string parse_login_redirect(std::string_view url, std::string_view expected_state);

// One of the sign-in domains, or a sub-domain of one.
bool is_login_host(std::string_view host, const net::Endpoints& endpoints);

// The sign-in window's navigation filter: true lets the window load `url`.
bool on_login_navigation(std::string_view url, const net::Endpoints& endpoints, const std::string& state,
                         PendingLogin& pending);

// The sign-in window is gone: a sign-in still waiting is cancelled.
void on_login_window_destroyed(PendingLogin& pending);

// The ms_login command.
LoginReply ms_login(App& app);

}  // namespace qm::app
