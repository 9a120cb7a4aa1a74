#include "app/launcher.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/dispatch.hpp"
#include "app/game_sessions.hpp"
#include "app/launcher_path.hpp"
#include "core/error.hpp"
#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"

namespace qm::app {
namespace {

[[noreturn]] void fatal(std::string_view what, const std::exception& e) {
    throw FatalError(std::string(what) + ": " + error_text(e));
}

net::Endpoints load_endpoints(const StartOptions& options) {
    if (options.endpoints) return *options.endpoints;
    const char* file = std::getenv("QUILLMARSH_ENDPOINTS");
    if (!file || !*file) return {};
    try {
        return net::Endpoints::from_json(store::read_file(file));
    } catch (const std::exception& e) {
        fatal("endpoints", e);
    }
}

net::ClientOptions client_options(const StartOptions& start) {
    net::ClientOptions options;
    if (start.test_ca) options.extra_ca_file = *start.test_ca;
    return options;
}

}  // namespace

std::optional<fs::path> test_ca_file(bool automation) {
    const char* file = std::getenv("QUILLMARSH_TEST_CA");
    if (!automation || !file || !*file) return std::nullopt;
    return fs::path(file);
}

Prepared prepare_start_up(const StartOptions& options) {
    // First, before anything can rename the running file.
    remember_launcher_path();
    remove_update_leftovers();

    Prepared p;
    p.data_dir = platform::data_root();
    p.settings = store::ensure_data_dirs(p.data_dir);  // never fails: defaults when unreadable
    p.endpoints = load_endpoints(options);
    if (options.scan_running) p.reattach = options.scan_running(p.data_dir);
    try {
        p.http = options.build_http ? options.build_http() : net::build_http_client(client_options(options));
        if (!p.http) throw Error("no client");
    } catch (const std::exception& e) {
        fatal("http client", e);
    }
    return p;
}

std::unique_ptr<App> assemble_app(Prepared prepared, WindowShell& shell) {
    auto app = std::make_unique<App>(std::move(prepared.data_dir), std::move(prepared.http),
                                     std::move(prepared.settings), std::move(prepared.endpoints), shell);
    start_presence(*app);
    return app;
}

std::unique_ptr<App> start_up(WindowShell& shell, const StartOptions& options, ReattachHook* reattach) {
    Prepared p = prepare_start_up(options);
    if (reattach) *reattach = std::move(p.reattach);
    return assemble_app(std::move(p), shell);
}

void setup_app(App& app, const ReattachHook& reattach) {
    if (reattach) {
        try {
            reattach(app);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "re-attach: %s\n", error_text(e).c_str());
        }
    }
    if (app.shell.has_window("main")) {
        try {
            app.shell.set_window_icon("main", launcher_icon_rgba(), 256, 256);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window icon: %s\n", error_text(e).c_str());
        }
    }
}

int run_launcher(const ShellFactory& make_shell, const StartOptions& given) {
    StartOptions options = given;
    if (!options.scan_running) options.scan_running = scan_and_reattach;
    try {
        // The window first: its page loads while the rest is prepared. The
        // shell takes the handler before the App exists; no call can arrive
        // before run(), by which time the App is in place.
        auto handler = std::make_shared<CommandHandler>();
        ShellConfig config{platform::data_root(), [handler](std::string_view name, std::string_view args, Reply reply) {
                               (*handler)(name, args, std::move(reply));
                           }};
        std::unique_ptr<LauncherShell> shell;
        try {
            shell = make_shell(config);
            if (!shell) throw Error("no window shell");
            shell->open_windows();
        } catch (const std::exception& e) {
            fatal("error while running quillmarsh", e);
        }
        Prepared prepared = prepare_start_up(options);
        ReattachHook reattach = std::move(prepared.reattach);
        std::unique_ptr<App> app = assemble_app(std::move(prepared), *shell);
        *handler = make_command_handler(*app);
        int code = 0;
        try {
            code = shell->run([&] { setup_app(*app, reattach); });
        } catch (const std::exception& e) {
            fatal("error while running quillmarsh", e);
        }
        // The process ends now. Tasks still running (a game's watcher, an open
        // dialog) end with it: the App and the shell are deliberately not torn
        // down, and games keep running to be found again at the next start.
        app.release();
        shell.release();
        return code;
    } catch (const FatalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return fatal_exit_status;
    }
}

std::vector<std::uint8_t> launcher_icon_rgba() {
    // A rounded dark tile with a green ring and a quill stroke through it.
    constexpr int n = 256;
    std::vector<std::uint8_t> px(n * n * 4, 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double cx = x + 0.5 - n / 2.0, cy = y + 0.5 - n / 2.0;
            // Rounded square of radius 40 inside a 16 px margin.
            double qx = std::max(std::abs(cx) - (n / 2.0 - 16 - 40), 0.0);
            double qy = std::max(std::abs(cy) - (n / 2.0 - 16 - 40), 0.0);
            if (std::hypot(qx, qy) > 40) continue;
            std::uint8_t r = 0x10, g = 0x10, b = 0x14;
            double d = std::hypot(cx, cy);
            bool ring = d > 58 && d < 78;
            bool quill = std::abs(cx + cy) < 9 && cx > -20 && cx < 70;
            if (ring || quill) r = 0x4c, g = 0xc3, b = 0x7a;
            std::uint8_t* p = &px[(y * n + x) * 4];
            p[0] = r, p[1] = g, p[2] = b, p[3] = 0xff;
        }
    }
    return px;
}

}  // namespace qm::app
