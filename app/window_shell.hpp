#pragma once
// What the launcher's core needs from the window shell. The WebKitGTK shell
// (app/shell/) implements it; tests use a recording stand-in. The core never
// includes a toolkit header.
//
// Threading: every method may be called from any thread. The shell does its
// toolkit work on the main thread; the dialogs block the calling worker thread
// until the user answers (never call them on the main thread).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::app {

struct WindowSpec {
    std::string label;  // "main", "console-<id>", "msa"
    std::string title;
    std::string url;    // a page of our own origin, or (for "msa") the sign-in address
    int width = 1100;
    int height = 700;
    int min_width = 0;
    int min_height = 0;
    std::string background = "#0f1115";
    bool bridge = true;  // the invoke/listen object and events; off for "msa"
    // Windows without the bridge: called on the main thread with every address
    // the window is about to load; false blocks it. Unset: only https loads.
    std::function<bool(std::string_view url)> navigation_filter;
    // Called on the main thread once the window is gone (closed by the user or by code).
    std::function<void()> on_destroyed;
};

struct FileFilter {
    std::string name;                     // "Modpack"
    std::vector<std::string> extensions;  // without dot: "mrpack", "zip"
};

class WindowShell {
public:
    virtual ~WindowShell() = default;

    // Throws qm::Error when a window with the label is already open.
    virtual void open_window(const WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual void close_window(std::string_view label) = 0;
    virtual void focus_window(std::string_view label) = 0;
    virtual void minimize_window(std::string_view label) = 0;
    virtual void unminimize_window(std::string_view label) = 0;
    // 256 x 256 RGBA, rows top to bottom; throws qm::Error on failure.
    virtual void set_window_icon(std::string_view label, const std::vector<std::uint8_t>& rgba, int width,
                                 int height) = 0;

    // An event to every window with a bridge ("main", "console-*").
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // An event to one window, when it exists.
    virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Native dialogs; nullopt when the user cancels.
    virtual std::optional<std::filesystem::path> pick_file(std::string_view title,
                                                           const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view suggested_name,
                                                           const std::vector<FileFilter>& filters) = 0;

    // Ends the event loop and the process with `code` (restart, after-start "close").
    virtual void exit(int code) = 0;
};

// How the shell hands a front-end command to the core: the command name, its
// argument object as JSON text, and a reply called exactly once with either
// the answer's JSON text (ok = true) or the error text (ok = false).
using Reply = std::function<void(bool ok, std::string body)>;
using CommandHandler = std::function<void(std::string_view name, std::string_view args_json, Reply reply)>;

}  // namespace qm::app
