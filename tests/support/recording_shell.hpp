#pragma once
// A stand-in window shell for tests: it records what the core asks of it
// (windows, icons, events, dialogs, exit) and answers dialogs from a queue.
// Thread-safe; wait_for_event() lets a test wait for an event a task emits.
//
// AppTest builds a real App against a temporary data folder and this shell;
// call() runs one front-end command through the real dispatcher and waits for
// its single answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/launcher.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

struct RecordedEvent {
    std::string target;  // empty: every window (emit); else the label (emit_to)
    std::string event;
    nlohmann::ordered_json payload;
};

struct RecordedDialog {
    std::string kind;  // "open" or "save"
    std::string title;
    std::string suggested_name;
    std::vector<app::FileFilter> filters;
};

class RecordingShell : public app::LauncherShell {
public:
    RecordingShell();

    // What the stand-in does.
    void set_window_icon_fails(bool fails);
    // Runs for every event sent to every window (emit), as it is sent, before
    // it is recorded: a test looks at what the event announces at that very
    // moment.
    using EmitLook = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;
    void on_emit(EmitLook look);
    void queue_dialog_answer(std::optional<std::filesystem::path> answer);  // nullopt: cancelled

    // What was asked of it.
    std::vector<app::WindowSpec> opened_windows() const;
    std::vector<std::string> calls() const;  // "close main", "focus console-x", "icon main 256x256", ...
    std::vector<RecordedEvent> events() const;
    // Whether that call was made ("focus main").
    bool called(std::string_view what) const;
    // The compact payloads of the events of that name, in order.
    std::vector<std::string> payloads(std::string_view event) const;
    std::vector<RecordedDialog> dialogs() const;
    std::optional<int> exit_code() const;
    int run_count() const;
    // Waits until an event of that name was recorded (also before the call).
    std::optional<RecordedEvent> wait_for_event(std::string_view event,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until `count` events of that name were recorded; false when the limit passed first.
    bool wait_for_events(std::string_view event, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

    // WindowShell
    void open_window(const app::WindowSpec& spec) override;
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
                                                   const std::vector<app::FileFilter>& filters) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view suggested_name,
                                                   const std::vector<app::FileFilter>& filters) override;
    void exit(int code) override;
    // LauncherShell: opens "main", runs `setup`, returns the exit code asked for (0 by default).
    int run(const std::function<void()>& setup) override;

private:
    std::optional<std::filesystem::path> next_dialog_answer();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string, std::less<>> open_;
    std::vector<app::WindowSpec> opened_;
    std::vector<std::string> calls_;
    std::vector<RecordedEvent> events_;
    std::vector<RecordedDialog> dialogs_;
    std::deque<std::optional<std::filesystem::path>> answers_;
    std::optional<int> exit_code_;
    bool icon_fails_ = false;
    EmitLook on_emit_;
    int runs_ = 0;
};

struct Answer {
    bool ok = false;
    std::string body;  // JSON text when ok, else the error text
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

// Runs one command through the launcher's dispatcher and waits for its answer.
// Fails the test (and answers an error) when no answer comes within the limit
// or a second answer arrives.
Answer call(app::App& app, std::string_view name, std::string_view args_json = "{}",
            std::chrono::milliseconds limit = std::chrono::seconds(20));

// A temporary home with the App started on it the way the launcher does.
class AppTest : public DataDirTest {
protected:
    AppTest();
    ~AppTest() override;

    // Starts the App (once) as the launcher does, on the temporary home.
    app::App& start(app::StartOptions options = {});
    app::App& app() { return *app_; }
    // Ends the App as the process end would (its runtime shuts down).
    void destroy_app() { app_.reset(); }

    RecordingShell shell;

private:
    std::unique_ptr<app::App> app_;
};

}  // namespace qm::test
