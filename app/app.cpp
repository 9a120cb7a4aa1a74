/*
 * Builds the launcher's shared state, takes it down in a set order, sends events to the windows,
 * and holds two small helpers over the log map and the session keys.
 */
#include "app/app.hpp"

#include <cstdio>
#include <exception>

#include "core/error.hpp"

namespace qm::app {

App::App(fs::path data_dir_, net::HttpClientHandle http_, store::Settings settings_,
         net::Endpoints endpoints_, WindowShell& shell_)
    : data_dir(std::move(data_dir_)),
      http(std::move(http_)),
      settings(std::move(settings_)),
      endpoints(std::move(endpoints_)),
      shell(shell_) {}

// Presence closes first. The pack install is cancelled next. The runtime stops last, in the body,
// before any member is destroyed.
App::~App() {
    presence.close();
    // A pack install would hold the end up for its whole download; cancelled,
    // it also takes its unfinished instance away.
    pack_install.cancel();
    runtime.shut_down();
}

void App::emit(std::string_view event, const json::Value& payload) {
    try {
        shell.emit(event, payload);
    } catch (const std::exception& e) {
        // Only std::exception is caught here. The event name is printed with %.*s because a
        // string_view need not end in a null character.
        std::fprintf(stderr, "emit %.*s: %s\n", static_cast<int>(event.size()), event.data(), error_text(e).c_str());
    }
}

LogBufferHandle log_buffer(App& app, std::string_view id) {
    auto logs = app.logs.lock();
    auto it = logs->find(id);
    // The std::less<> map is searched with the string_view directly. The id is copied into a
    // std::string only when a new entry is inserted.
    if (it == logs->end()) it = logs->emplace(std::string(id), std::make_shared<LogBuffer>()).first;
    return it->second;
}

bool is_session_of(std::string_view key, std::string_view id) noexcept {
    // For id "abc", the keys "abc" and "abc#2" match. The key "abcd" does not match, because
    // key[3] is 'd' and not '#'.
    return key.starts_with(id) && (key.size() == id.size() || key[id.size()] == '#');
}

}  // namespace qm::app
