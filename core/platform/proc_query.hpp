#pragma once
// Questions about processes by their id, for finding a game again after a
// restart of the launcher, and the guarded kill of such a game.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/platform/process.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

// Who a process is: its program image and when it started.
struct ProcessInfo {
    fs::path exe;                   // the target of /proc/PID/exe
    std::uint64_t start_ticks = 0;  // clock ticks after boot; exact, for comparisons
    std::int64_t started = 0;       // the same instant in Unix seconds
};

// The highest process id the system hands out (/proc/sys/kernel/pid_max).
std::int64_t pid_max();
// Whether a pid may ever be asked about or signalled: 1 < pid <= pid_max().
// Anything else would reach init, every process (-1) or a process group.
bool signallable_pid(std::int64_t pid);

// The identity of a running process. Nothing for a pid that is not
// signallable, a process that is gone or has ended (a zombie), or one whose
// image cannot be read (another user's).
std::optional<ProcessInfo> query_process(std::int64_t pid);

// A process that is not our child, held through a pidfd: as long as the hold
// lasts, the pid cannot pass to another process unnoticed, so what was
// checked is what is waited for and killed.
class HeldProcess {
public:
    // Nothing when the pid is not signallable, the process is gone or ended,
    // or it is no longer the one `expected` describes (image and start).
    static std::optional<HeldProcess> hold(std::int64_t pid, const ProcessInfo& expected);

    std::int64_t pid() const noexcept { return pid_; }
    // Whether it has ended (a zombie counts as ended).
    bool ended() const;
    // Waits up to `limit` for its end; true when it ended.
    bool wait_end(std::chrono::milliseconds limit) const;
    // SIGKILL to the process group it leads (or to it alone), after checking
    // once more that it still runs as `expected`. True when a signal was sent.
    bool kill_group() const;

private:
    HeldProcess(std::int64_t pid, ProcessInfo expected, UniqueFd pidfd)
        : pid_(pid), expected_(std::move(expected)), pidfd_(std::move(pidfd)) {}

    std::int64_t pid_;
    ProcessInfo expected_;
    UniqueFd pidfd_;
};

// HeldProcess::hold(pid, expected) and kill_group() in one step.
bool kill_process_group(std::int64_t pid, const ProcessInfo& expected);

// The machine's physical memory in MiB.
std::uint64_t total_memory_mb();

}  // namespace qm::platform
