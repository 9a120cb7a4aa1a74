#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1: windows by label, the page
// scheme serving the embedded front end, the image scheme, the command bridge,
// events, drag and drop of files and the native file dialogs.
//
// Every toolkit call happens on the main thread; the WindowShell methods may
// be called from any thread and hop onto the main loop.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/launcher.hpp"
#include "app/window_shell.hpp"

namespace qm::app::shell {

// The command-line flag under which the launcher lets a WebDriver (the test
// driver in tests/window/) control its windows. Without it nothing can.
inline constexpr std::string_view automation_flag = "--test-automation";

// Under the automation flag only: a path named by this variable is what every
// open and save dialog answers, without showing (WebDriver cannot reach the
// toolkit's own dialogs). Without the flag it is ignored.
inline constexpr std::string_view test_dialog_variable = "QUILLMARSH_TEST_DIALOG";

// Sets going the trial that decides whether the web processes run in WebKit's
// sandbox (a run of bwrap), so that it overlaps the rest of start-up; the
// shell starts it with its web context when nobody did before, and waits for
// its answer when it makes its first view.
void start_sandbox_trial();

class GtkShell final : public LauncherShell {
public:
    // Files dragged onto a window with a bridge reach its page as the events of
    // app/shell/ui/drag_tracker.hpp ("drag-enter", "drag-leave", "drag-drop").
    // With `automation` the windows are made for WebDriver control and an
    // automation session gets the main window as its browsing context; a
    // `test_ca` (a PEM file, honoured only with `automation`) is then trusted
    // for the pages of outside sites besides the system's roots, so a test's
    // local HTTPS server can stand in for them. Without it the windows trust
    // the system's roots alone.
    // gtk_init must have succeeded before.
    GtkShell(std::filesystem::path data_dir, CommandHandler handler, bool automation = false,
             std::optional<std::filesystem::path> test_ca = std::nullopt);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // On the main thread: opens the main window (run() too, unless that was
    // done), runs `setup` before any command of the page is handled, then asks
    // the core for the main page's start-up answers for its first load
    // (app/shell/ui/start_answers.hpp), and returns the exit code when the
    // last window has closed or exit() was asked for.
    void open_windows() override;
    int run(const std::function<void()>& setup) override;

    // Also refuses a window with the bridge whose label is neither "main" nor
    // "console-*" (see ui::has_window_capability).
    void open_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) override;
    void close_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void minimize_window(std::string_view label) override;
    void unminimize_window(std::string_view label) override;
    void set_window_icon(std::string_view label, const std::vector<std::uint8_t>& rgba, int width,
                         int height) override;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
    std::optional<std::filesystem::path> pick_file(std::string_view title,
                                                   const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view suggested_name,
                                                   const std::vector<FileFilter>& filters) override;
    void exit(int code) override;

    struct Window;
    struct Impl;

private:
    static WindowSpec main_window_spec();

    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::app::shell
