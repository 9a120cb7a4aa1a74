#pragma once
// Child processes. Every child is started with posix_spawn from an argument
// vector (never through a shell), reads standard input from /dev/null, writes
// into close-on-exec pipes or /dev/null, and runs in a process group of its own
// (or a session of its own) so that a kill reaches everything it started. A
// child is waited for through a pidfd, so a stop signal or a time limit can cut
// a wait short, and it is reaped exactly once: by a wait, by the destructor
// (which kills a child still running) or by the reaper of detach().

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/stop_signal.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// Where a child's standard output or error goes (Inherit: the launcher's own).
enum class Output { Null, Pipe, Inherit };

struct SpawnOptions {
    // A name without "/" is looked up in PATH, whose empty and relative entries
    // are skipped (the working folder is never searched); a relative path with
    // "/" is taken from the launcher's own working folder.
    fs::path program;
    std::vector<std::string> args;  // after the program name
    fs::path working_dir;           // empty: the launcher's own
    // Names taken out of the launcher's environment before the child gets it.
    std::vector<std::string> env_remove;
    // Added to the launcher's environment; a name that is already set is replaced.
    std::vector<std::pair<std::string, std::string>> env;
    Output out = Output::Pipe;
    Output err = Output::Pipe;
    // A session of its own (setsid), for a child that should outlive the
    // launcher; otherwise a process group of its own.
    bool new_session = false;
};

// What cuts a wait short. Both are optional.
struct Limits {
    const StopSignal* stop = nullptr;
    std::optional<std::chrono::milliseconds> time_limit;
};

enum class Stream { Out, Err };
enum class End { Exited, TimedOut, Stopped };

struct Outcome {
    End end = End::Exited;
    // A normal exit gives its code, death by signal N gives 128 + N (so a child
    // killed for a time limit or a stop has 137); -1 when it is unknown.
    int status = 0;
};

class Child {
public:
    // Starts the child. Fails with "cannot start <program>" and the system's
    // reason (also for a program that is missing or not executable).
    static Child spawn(const SpawnOptions& options);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child that is still running is killed with its group and reaped.
    ~Child();

    int pid() const noexcept { return pid_; }

    // The read ends of the output pipes for a caller that reads them itself
    // (each taken once; empty when not piped).
    UniqueFd take_stdout() noexcept { return std::move(out_); }
    UniqueFd take_stderr() noexcept { return std::move(err_); }

    // Waits for the child's end and reaps it. Nothing when the time limit
    // passed or the stop signal came first (the child then still runs), or
    // when the reaping failed (reaped(), but its status is unknown).
    std::optional<int> wait(const Limits& limits = {});
    // The exit status once the child was reaped; nothing when it is unknown.
    std::optional<int> exit_status() const noexcept { return status_; }
    // Whether the child was reaped (or its reaping failed): it is gone.
    bool reaped() const noexcept { return reaped_ || pid_ <= 0; }

    // Sends SIGKILL to the child's whole group. Does nothing once it was reaped.
    void kill() noexcept;
    // kill(), then reaps; the exit status.
    int kill_and_wait();

    // Reads the pipes until the child has ended and both pipes are closed,
    // handing every piece of output to on_data as it arrives; then reaps the
    // child. On the time limit or the stop signal the child's group is killed
    // and reaped, and the output still buffered is handed over.
    Outcome read_output(const std::function<void(Stream, std::string_view)>& on_data, const Limits& limits = {});
    // read_output() cut into lines: each line without its "\n"; a last line
    // without "\n" is handed over too, and a line longer than 64 KiB in pieces.
    Outcome read_lines(const std::function<void(Stream, std::string_view)>& on_line, const Limits& limits = {});

    // Lets the child run on: a background thread reaps it when it ends.
    void detach() &&;

private:
    Child() = default;
    bool poll_exit(int timeout_ms);
    void reap();

    int pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<int> status_;
    bool reaped_ = false;
};

struct RunResult {
    Outcome outcome;
    // What the child wrote; each stream keeps at most 16 MiB, the rest is read and dropped.
    std::string out;
    std::string err;
};

// Starts a short child and collects its whole output (the options' Pipe streams).
RunResult run(const SpawnOptions& options, const Limits& limits = {});

// The executable PATH names for a program name: the first absolute PATH entry
// holding an executable regular file of that name.
std::optional<fs::path> find_in_path(std::string_view name);

// Opens a link in the user's browser: "xdg-open" with the link as its one
// argument, in a session of its own and reaped in the background. The caller
// checks the link first; a link starting with "-" is refused here as well.
void open_url_with_system_handler(std::string_view url);

}  // namespace qm::platform
