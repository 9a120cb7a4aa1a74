// First paint of the launcher beside that of a minimal WebKitGTK program
// (minimal_page.cpp), measured from outside both on a private X server: the
// time from starting the process to the first frame on the screen that shows
// the page's content (text and pictures: many colours, where the empty window
// shows one). That frame is the minimal page whole, but the launcher's page
// can show one with only the bar's brand, drawn before its scripts have run;
// so the launcher is also timed to the frame where its navigation is drawn
// (the bar's entries, built from the start-up answers), the like of the
// minimal page's whole page, and both times are set against the minimal
// page's. The launcher runs its web processes in WebKit's sandbox where the
// machine allows it, which the minimal program does not by default: where
// bwrap works, the minimal program runs a second time in the sandbox too, so
// that the ratios can be read both ways. They take turns in each round, each
// from a fresh home; the launcher's services point at a closed loopback port.
//
// What the launcher does beyond the minimal program before its navigation is
// drawn: its web processes start in the sandbox (the minimal page's sandboxed
// run shows what that costs), and its page reads its style, two fonts and its
// scripts and builds the bar, where the minimal page is a few lines of markup.
//
//     first_paint_bench <launcher> <minimal program> [rounds] [frames folder]
//
// prints each round, the medians and their ratios; with a frames folder, the
// first painted frame of each program (and the launcher's frame with its
// navigation) of the first round goes there as a PPM picture. Between
// runs of a few rounds on a loaded machine the medians move by several per
// cent, so the default is 31 rounds (about a minute and a half).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/net/endpoints.hpp"
#include "tests/support/loopback_endpoints.hpp"
#include "tests/support/private_x.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int screen_width = 1280, screen_height = 800;
// Only the top band of the screen is read, where both pages put their first
// text: a smaller grab keeps the X server free for the programs' drawing.
constexpr int band_height = 200;
// The empty window is one colour (two with the bare screen around it); a
// page's text, edges and pictures give dozens.
constexpr std::size_t painted_colours = 24;

struct Area {
    int x, y, width, height;
};
constexpr Area band{0, 0, screen_width, band_height};
// The right half of the launcher's bar (its window is 1100 pixels wide, at the
// screen's corner), where its navigation entries stand: one colour until they
// are drawn, their labels and icons give dozens. The brand stands on the left.
constexpr Area navigation_area{550, 0, 550, 60};
constexpr std::size_t navigation_colours = 16;
constexpr auto deadline = std::chrono::seconds(60);

struct XScreen {
    Display* display;
    Window root;

    explicit XScreen(const std::string& name) : display(XOpenDisplay(name.c_str())) {
        if (!display) throw std::runtime_error("cannot open display " + name);
        root = DefaultRootWindow(display);
    }

    // The band as it is on the screen now.
    std::vector<std::uint32_t> grab() {
        XImage* image = XGetImage(display, root, 0, 0, screen_width, band_height, AllPlanes, ZPixmap);
        if (!image) throw std::runtime_error("XGetImage failed");
        std::vector<std::uint32_t> frame(std::size_t(screen_width) * band_height);
        for (int y = 0; y < band_height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < screen_width; ++x) frame[std::size_t(y) * screen_width + x] = row[x] & 0xffffff;
        }
        XDestroyImage(image);
        return frame;
    }
};

// The distinct colours of an area of a grabbed band (every second pixel), up to `limit`.
std::size_t colours(const std::vector<std::uint32_t>& frame, const Area& area, std::size_t limit) {
    std::unordered_set<std::uint32_t> seen;
    for (int y = area.y; y < area.y + area.height && seen.size() < limit; y += 2)
        for (int x = area.x; x < area.x + area.width; x += 2) seen.insert(frame[std::size_t(y) * screen_width + x]);
    return seen.size();
}

void write_ppm(const fs::path& file, const std::vector<std::uint32_t>& frame) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << screen_width << " " << band_height << "\n255\n";
    for (std::uint32_t px : frame) {
        const char rgb[3] = {char((px >> 16) & 0xff), char((px >> 8) & 0xff), char(px & 0xff)};
        out.write(rgb, 3);
    }
}

struct Program {
    std::string name;
    std::string exe;
    bool launcher;
    std::vector<double> ms;             // to the first painted frame
    std::vector<double> navigation_ms;  // to the frame with the navigation: the same for the minimal page
    std::string arg = {};
};

// A fresh home; the launcher's has its setup done.
fs::path make_home(const fs::path& base, const Program& p, int round) {
    const fs::path home = base / (p.name + "-" + std::to_string(round));
    for (const char* dir : {"data/quillmarsh", "config", "cache", "run"}) fs::create_directories(home / dir);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (p.launcher) std::ofstream(home / "data/quillmarsh/settings.json") << R"({"setup_done": true})";
    return home;
}

pid_t spawn(const Program& p, const fs::path& home, const std::string& display, const fs::path& endpoints) {
    std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "DISPLAY=" + display,
        "LANG=C.UTF-8",
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
        "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1",
        "QUILLMARSH_ENDPOINTS=" + endpoints.string(),
    };
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // the program and its web processes, ended together
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (FILE* log = std::fopen("/dev/null", "w")) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        char* argv[] = {const_cast<char*>(p.exe.c_str()), p.arg.empty() ? nullptr : const_cast<char*>(p.arg.c_str()),
                        nullptr};
        execve(p.exe.c_str(), argv, envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

void end_group(pid_t pid) {
    kill(-pid, SIGTERM);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits for the condition, polling; false at the deadline.
template <class F>
bool until(F done) {
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void measure(Program& p, int round, XScreen& screen, const std::string& display, const fs::path& base,
             const fs::path& endpoints, const fs::path& frames) {
    // The screen is bare again (one colour) before the start.
    if (!until([&] { return colours(screen.grab(), band, 2) == 1; }))
        throw std::runtime_error("the screen did not clear");
    const fs::path home = make_home(base, p, round);
    const auto t0 = Clock::now();
    const pid_t pid = spawn(p, home, display, endpoints);
    const auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    std::vector<std::uint32_t> frame, painted_frame, navigation_frame;
    std::optional<double> painted, navigation;
    const bool done = until([&] {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error(p.name + " ended before it painted");
        frame = screen.grab();
        const double ms = since_start();
        if (!painted && colours(frame, band, painted_colours) >= painted_colours) {
            painted = ms;
            painted_frame = frame;
            if (!p.launcher) navigation = ms;
        }
        if (painted && !navigation && colours(frame, navigation_area, navigation_colours) >= navigation_colours) {
            navigation = ms;
            navigation_frame = frame;
        }
        return navigation.has_value();
    });
    end_group(pid);
    fs::remove_all(home);
    if (!done)
        throw std::runtime_error(p.name + (painted ? " drew no navigation" : " painted nothing") + " within a minute");
    p.ms.push_back(*painted);
    p.navigation_ms.push_back(*navigation);
    if (!frames.empty() && round == 0) {
        write_ppm(frames / (p.name + ".ppm"), painted_frame);
        if (p.launcher) write_ppm(frames / (p.name + "-navigation.ppm"), navigation_frame);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint_bench <launcher> <minimal program> [rounds] [frames folder]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 31;
    const fs::path frames = argc > 4 ? fs::path(argv[4]) : fs::path();
    if (!frames.empty()) fs::create_directories(frames);
    char base_template[] = "/tmp/qm-first-paint-XXXXXX";
    const fs::path base = mkdtemp(base_template);
    int code = 0;
    try {
        // Every outside address of the launcher at a closed loopback port.
        const fs::path endpoints_file = base / "endpoints.json";
        std::ofstream(endpoints_file) << qm::test::offline_endpoints().to_json().dump(2);

        const qm::test::PrivateX x(std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24");
        if (x.display.empty()) throw std::runtime_error("Xvfb did not start");
        const std::string& display = x.display;
        XScreen screen(display);
        std::vector<Program> programs = {{"launcher", argv[1], true}, {"minimal", argv[2], false}};
        const bool sandbox = std::system("bwrap --ro-bind / / --unshare-all --die-with-parent true 2>/dev/null") == 0;
        if (sandbox) programs.push_back({"minimal-sandboxed", argv[2], false, {}, {}, "--sandbox"});
        const std::size_t n = programs.size();
        for (int round = 0; round < rounds; ++round) {
            // Each takes the first turn in its share of the rounds.
            for (std::size_t i = 0; i < n; ++i) {
                Program& p = programs[(round + i) % n];
                measure(p, round, screen, display, base, endpoints_file, frames);
            }
            std::printf("round %d:", round + 1);
            for (const auto& p : programs) {
                std::printf(" %s %.0f ms", p.name.c_str(), p.ms.back());
                if (p.launcher) std::printf(" (navigation %.0f ms)", p.navigation_ms.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        const double launcher = median(programs[0].ms), navigation = median(programs[0].navigation_ms);
        const double minimal = median(programs[1].ms);
        std::printf("first paint (median of %d): launcher %.0f ms, minimal WebKitGTK page %.0f ms, ratio %.2f\n", rounds,
                    launcher, minimal, launcher / minimal);
        std::printf("navigation drawn (median of %d): launcher %.0f ms, ratio %.2f to the minimal page\n", rounds,
                    navigation, navigation / minimal);
        if (sandbox) {
            const double sandboxed = median(programs[2].ms);
            std::printf(
                "the minimal page in WebKit's sandbox too: %.0f ms, ratios %.2f (first paint), %.2f (navigation)\n",
                sandboxed, launcher / sandboxed, navigation / sandboxed);
        }
        XCloseDisplay(screen.display);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "first_paint_bench: %s\n", e.what());
        code = 1;
    }
    fs::remove_all(base);
    return code;
}
