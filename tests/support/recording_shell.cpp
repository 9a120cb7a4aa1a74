/*
 * Records each request the core makes of the shell under one mutex, and wakes waiters through one
 * condition variable whenever an event is recorded, so a test thread can block on wait_for_event
 * or wait_for_events while tasks emit from other threads. Window calls keep a set of open labels
 * to refuse a second window with the same label, and each request is logged as a short text in
 * calls_. Dialogs take their answers from a queue. The free call() runs one command through the
 * dispatcher and checks that it is answered exactly once, and AppTest starts the App against this
 * shell.
 */
#include "support/recording_shell.hpp"

#include <algorithm>
#include <thread>

#include "app/dispatch.hpp"
#include "core/error.hpp"
#include "support/loopback_endpoints.hpp"

namespace qm::test {

RecordingShell::RecordingShell() = default;

void RecordingShell::set_window_icon_fails(bool fails) {
    std::lock_guard lock(mutex_);
    icon_fails_ = fails;
}

void RecordingShell::queue_dialog_answer(std::optional<std::filesystem::path> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<app::WindowSpec> RecordingShell::opened_windows() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> RecordingShell::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<RecordedEvent> RecordingShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool RecordingShell::called(std::string_view what) const {
    std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), what) != calls_.end();
}

std::vector<std::string> RecordingShell::payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        if (e.event == event) out.push_back(e.payload.dump());
    return out;
}

std::vector<RecordedDialog> RecordingShell::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

std::optional<int> RecordingShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

int RecordingShell::run_count() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::optional<RecordedEvent> RecordingShell::wait_for_event(std::string_view event, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    // The predicate is checked before any waiting, so an event recorded before this call is found
    // at once. It returns the earliest matching event. On timeout, found stays empty.
    changed_.wait_for(lock, limit, [&] {
        for (const auto& e : events_)
            if (e.event == event) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

bool RecordingShell::wait_for_events(std::string_view event, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's last value, so the answer is true even when the count is
    // reached just as the limit runs out.
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                      [&](const RecordedEvent& e) { return e.event == event; })) >= count;
    });
}

void RecordingShell::open_window(const app::WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    // As the real shell: a label names one open window.
    if (open_.contains(spec.label)) throw Error("a window labelled " + spec.label + " is already open");
    opened_.push_back(spec);
    open_.insert(spec.label);
    calls_.push_back("open " + spec.label);
}

bool RecordingShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return open_.contains(label);
}

void RecordingShell::close_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    // Closing a label that is not open changes no state, but the request is still logged.
    if (auto it = open_.find(label); it != open_.end()) open_.erase(it);
    calls_.push_back("close " + std::string(label));
}

void RecordingShell::focus_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back("focus " + std::string(label));
}

void RecordingShell::minimize_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back("minimize " + std::string(label));
}

void RecordingShell::unminimize_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    calls_.push_back("unminimize " + std::string(label));
}

void RecordingShell::set_window_icon(std::string_view label, const std::vector<std::uint8_t>& rgba, int width,
                                     int height) {
    std::lock_guard lock(mutex_);
    if (icon_fails_) throw Error("icon refused");
    // Four bytes per pixel, so a 256x256 icon needs 262144 bytes. A refused or mismatched icon
    // throws before anything is logged.
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw Error("icon size does not match its pixels");
    calls_.push_back("icon " + std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
}

void RecordingShell::on_emit(EmitLook look) {
    std::lock_guard lock(mutex_);
    on_emit_ = std::move(look);
}

void RecordingShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    // The callback is copied under the lock and called without it. std::mutex is not recursive, so
    // a look that calls events() or another method of this shell would otherwise deadlock. The
    // event is recorded only after the look returns, so a look never finds its own event in
    // events_.
    EmitLook look;
    {
        std::lock_guard lock(mutex_);
        look = on_emit_;
    }
    if (look) look(event, payload);
    {
        std::lock_guard lock(mutex_);
        events_.push_back({"", std::string(event), payload});
    }
    // Waiters are woken after the lock is released, so they do not wake only to block on the mutex
    // again.
    changed_.notify_all();
}

void RecordingShell::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(event), payload});
    }
    changed_.notify_all();
}

// The caller must hold mutex_, because answers_ is read here without locking; both callers lock
// first. Answers are used in queue order, one per dialog, whether it is an open or a save dialog.
std::optional<std::filesystem::path> RecordingShell::next_dialog_answer() {
    if (answers_.empty()) return std::nullopt;  // nothing queued: cancelled
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::optional<std::filesystem::path> RecordingShell::pick_file(std::string_view title,
                                                               const std::vector<app::FileFilter>& filters) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({"open", std::string(title), "", filters});
    return next_dialog_answer();
}

std::optional<std::filesystem::path> RecordingShell::save_file(std::string_view title, std::string_view suggested_name,
                                                               const std::vector<app::FileFilter>& filters) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({"save", std::string(title), std::string(suggested_name), filters});
    return next_dialog_answer();
}

void RecordingShell::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    calls_.push_back("exit " + std::to_string(code));
}

int RecordingShell::run(const std::function<void()>& setup) {
    // A second run while "main" is still open throws from open_window, before runs_ is counted.
    open_window({.label = "main", .title = "Quillmarsh Launcher"});
    {
        std::lock_guard lock(mutex_);
        ++runs_;
    }
    setup();
    // The exit code is read after setup returns, so an exit asked for during setup is what run
    // answers. Without one, the answer is 0.
    return exit_code().value_or(0);
}

Answer call(app::App& app, std::string_view name, std::string_view args_json, std::chrono::milliseconds limit) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        int answers = 0;
        Answer answer;
    };
    // The state is shared with the callback, so an answer arriving after the timeout still writes
    // into live memory rather than into this returned frame.
    auto state = std::make_shared<State>();
    app::CommandHandler handler = app::make_command_handler(app);
    handler(name, args_json, [state](bool ok, std::string body) {
        {
            std::lock_guard lock(state->mutex);
            // Only the first answer is kept. Later answers only raise the count that the check
            // below reads.
            if (++state->answers == 1) state->answer = {ok, std::move(body)};
        }
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    // The predicate is checked before waiting, so an answer given synchronously inside handler()
    // is seen at once.
    if (!state->done.wait_for(lock, limit, [&] { return state->answers > 0; })) {
        ADD_FAILURE() << "no answer to " << name;
        return {false, "no answer"};
    }
    Answer answer = state->answer;
    lock.unlock();
    // A second answer would arrive right behind the first; give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.lock();
    EXPECT_EQ(state->answers, 1) << name << " answered more than once";
    return answer;
}

AppTest::AppTest() = default;
// Ends the App while the shell member and the base class's temporary home and variables still
// exist; the base destructor runs only after this body.
AppTest::~AppTest() { app_.reset(); }

// The services lie on a closed loopback port unless the options name others.
app::App& AppTest::start(app::StartOptions options) {
    if (!options.endpoints) options.endpoints = offline_endpoints();
    // A second start returns the App already running and ignores the new options.
    if (!app_) app_ = app::start_up(shell, options);
    return *app_;
}

}  // namespace qm::test
