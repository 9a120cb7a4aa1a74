#pragma once
// The launcher's shared state: built once at start-up, handed to every command
// and alive until the process ends.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/discord/presence.hpp"
#include "app/runtime.hpp"
#include "app/window_shell.hpp"
#include "core/account/login_cache.hpp"
#include "core/modpack/slot.hpp"
#include "core/net/download_list.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/session/log_buffer.hpp"
#include "core/session/watcher.hpp"
#include "core/session/reattach.hpp"
#include "core/stop_signal.hpp"
#include "core/store/settings.hpp"

namespace qm::app {

namespace fs = std::filesystem;

// A value behind a plain mutex: lock() gives a handle that holds the lock.
template <class T>
class Guarded {
public:
    explicit Guarded(T value = T{}) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Handle {
    public:
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

    private:
        friend class Guarded;
        Handle(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Handle lock() { return Handle(mutex_, value_); }
    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// The output of one instance's game, oldest line first.
using session::LogBuffer;
using session::LogBufferHandle;

// Also the event sink of the download lists ("progress").
struct App : net::EventSink {
    App(fs::path data_dir, net::HttpClientHandle http, store::Settings settings,
        net::Endpoints endpoints, WindowShell& shell);
    // Shuts the runtime down (see Runtime): tasks end, games keep running.
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    fs::path data_dir;
    net::HttpClientHandle http;
    PresenceWatch presence;
    // Held across file and network work by its users (a save, a sign-in).
    Guarded<store::Settings> settings;
    // Filled by the accounts subsystem; nothing of it is stored.
    std::shared_ptr<account::LoginCache> login_cache = std::make_shared<account::LoginCache>();
    // Instance id to its game's output. An entry stays once created.
    Guarded<std::map<std::string, LogBufferHandle, std::less<>>> logs;
    // Session key ("<id>" or "<id>#<n>" for an extra window) to its stop signal.
    Guarded<std::map<std::string, StopHandle, std::less<>>> sessions;
    // The pack install or import that is running, with its cancel signal.
    modpack::InstallSlot pack_install;
    net::Endpoints endpoints;
    // How the watchers of main games count play time.
    session::WatchTiming watch_timing;
    // How the watchers of games found at start-up poll and tell the time.
    session::ReattachTiming reattach_timing;
    WindowShell& shell;
    // Last, so that it is shut down before the state its tasks use goes away.
    Runtime runtime;

    // An event to every window with a bridge; a failure to send is written to
    // standard error and otherwise ignored.
    void emit(std::string_view event, const json::Value& payload) override;
};

// The buffer of instance `id` (the caller checks the id), created empty when
// the instance has none.
LogBufferHandle log_buffer(App& app, std::string_view id);

// Whether a session key belongs to instance `id`: the id itself, or the id,
// "#" and the number of an extra window.
bool is_session_of(std::string_view key, std::string_view id) noexcept;

}  // namespace qm::app
