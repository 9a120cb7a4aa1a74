#pragma once
// Start-up: everything the commands need is prepared before the window shell
// runs; then the shell owns the main thread until the launcher ends.
//
//     int main() { return qm::app::run_launcher(make_gtk_shell); }
//
// Order: the launcher's own path and the update leftovers, the data folder,
// the folders and settings, the scan for games still running, the HTTP
// client, the shell, the App (runtime, presence), the command handler; then
// the shell runs and calls the setup hook once its main window exists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/window_shell.hpp"
#include "core/net/endpoints.hpp"
#include "core/store/settings.hpp"

namespace qm::app {

namespace fs = std::filesystem;

// The window shell as start-up drives it.
class LauncherShell : public WindowShell {
public:
    // Creates the configured windows, whose pages start loading. Start-up
    // calls it before it prepares the rest, which then overlaps the start of
    // the web processes; run() creates them when that was not done.
    virtual void open_windows() {}
    // Calls `setup` once on the main thread before the first command is
    // handled, then runs the event loop until the last window closes or
    // exit() is called. Returns the exit code.
    virtual int run(const std::function<void()>& setup) = 0;
};

struct ShellConfig {
    fs::path data_dir;         // for the image scheme
    CommandHandler commands;   // every front-end call goes here
};
using ShellFactory = std::function<std::unique_ptr<LauncherShell>(const ShellConfig&)>;

// What the setup hook runs for the games found still running at start-up
// (re-registering their sessions and watchers).
using ReattachHook = std::function<void(App&)>;
// Scans the data folder for games still running; runs before the shell exists
// and must not fail.
using RunningScan = std::function<ReattachHook(const fs::path& data_dir)>;

struct StartOptions {
    // The shared HTTP client; by default net::build_http_client(), trusting
    // also `test_ca`.
    std::function<net::HttpClientHandle()> build_http;
    // A CA trusted beside the system's roots (end-to-end runs, test_ca_file).
    std::optional<fs::path> test_ca;
    // By default the real services, or the file named by QUILLMARSH_ENDPOINTS.
    std::optional<net::Endpoints> endpoints;
    // By default finds nothing in start_up(); run_launcher() finds the games
    // still running and re-attaches them.
    RunningScan scan_running;
};

// A start-up failure: run_launcher writes the message to standard error and
// ends with status 101.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
inline constexpr int fatal_exit_status = 101;

// What start-up prepared before the App exists.
struct Prepared {
    fs::path data_dir;
    store::Settings settings;
    ReattachHook reattach;
    net::HttpClientHandle http;
    net::Endpoints endpoints;
};

// Steps before the shell: path, leftovers, data folder, settings, scan, HTTP
// client. Throws FatalError ("http client: ...", "endpoints: ...").
Prepared prepare_start_up(const StartOptions& options);
// The App around `shell`, with its presence state started from the settings.
std::unique_ptr<App> assemble_app(Prepared prepared, WindowShell& shell);
// prepare_start_up and assemble_app in one, for tests and tools.
std::unique_ptr<App> start_up(WindowShell& shell, const StartOptions& options, ReattachHook* reattach = nullptr);

// The setup hook: re-attaches the running games, gives the main window its
// icon ("window icon: <error>" on standard error when that fails).
void setup_app(App& app, const ReattachHook& reattach);

// The CA file named by QUILLMARSH_TEST_CA, for runs against local stand-ins
// of the services; only under the automation flag, so a user's launcher never
// trusts more than the system's roots.
std::optional<fs::path> test_ca_file(bool automation);

// The whole launcher: start-up, the shell's event loop, its exit code; 101
// with a message on standard error when start-up fails.
int run_launcher(const ShellFactory& make_shell, const StartOptions& options = {});

// The built-in 256 x 256 RGBA window icon, rows top to bottom.
std::vector<std::uint8_t> launcher_icon_rgba();

}  // namespace qm::app
