#pragma once
// Questions about processes by their id, for finding a game again after a
// restart of the launcher, and the guarded kill of such a game.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qm::platform {

namespace fs = std::filesystem;

// Who a process is: its program image and when it started.
struct ProcessInfo {
    fs::path exe;                   // the target of /proc/PID/exe
    std::uint64_t start_ticks = 0;  // clock ticks after boot; exact, for comparisons
    std::int64_t started = 0;       // the same instant in Unix seconds
};

// The identity of a running process. Nothing for a pid outside
// 1 < pid <= INT_MAX, a process that is gone or has ended (a zombie), or one
// whose image cannot be read (another user's).
std::optional<ProcessInfo> query_process(std::int64_t pid);

// Kills (SIGKILL) the process group that the process leads, or the process
// alone when it leads none, but only when it is still running with the same
// image and the same start as `expected`. True when a signal was sent.
bool kill_process_group(std::int64_t pid, const ProcessInfo& expected);

// The machine's physical memory in MiB.
std::uint64_t total_memory_mb();

}  // namespace qm::platform
