#pragma once
// The real window shell on an X server of the test program's own: the
// toolkit set up once per suite, its web storage in a temporary home, and the
// main loop run by the test itself.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/private_x.hpp"

namespace qm::test {

// A suite's X server of the given size ("1280x800x24"), started before the
// toolkit: derive and call start_shell_x() from SetUpTestSuite.
class ShellOnX : public ::testing::Test {
protected:
    static void start_shell_x(const std::string& screen) {
        x_server = new PrivateX(screen);
        ASSERT_FALSE(x_server->display.empty()) << "Xvfb did not start";
        home = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("qm-shell-x-" + std::to_string(getpid())));
        std::filesystem::create_directories(*home);
        // Read once by the toolkit: the web views' storage and cache go here.
        setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*home / "cache").c_str(), 1);
        setenv("DISPLAY", x_server->display.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // The main thread owns the main loop throughout, as gtk_main does in
        // the launcher: work sent from other threads then waits for it.
        ASSERT_TRUE(g_main_context_acquire(nullptr));
    }

    static void TearDownTestSuite() {
        delete x_server;
        x_server = nullptr;
        std::error_code ignored;  // web processes may still be ending in it
        if (home) std::filesystem::remove_all(*home, ignored);
        delete home;
        home = nullptr;
    }

    static inline PrivateX* x_server = nullptr;
    static inline std::filesystem::path* home = nullptr;
};

// Runs the main loop until `done` holds; false after a minute.
inline bool loop_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

}  // namespace qm::test
