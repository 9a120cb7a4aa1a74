/*
 * Identifies processes by pid from /proc, as an executable path plus a start time in clock ticks.
 * It also holds one such process through a pidfd while the process is checked, waited for and
 * killed. HeldProcess::hold opens the pidfd first and only then compares identity, so the pid it
 * checked is the process it holds. kill_group repeats that comparison right before it signals.
 */
#include "core/platform/proc_query.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/platform/process.hpp"

namespace qm::platform {
namespace {

// The fields of /proc/PID/stat used here; state stays '?' unless field 3 is one character.
struct StatFields {
    char state = '?';
    std::int64_t pgrp = 0;
    std::uint64_t start_ticks = 0;
};

// The kernel's own bound on pid_max, for a system whose value cannot be read.
constexpr std::int64_t pid_max_limit = 4'194'304;

// nullopt only when the file cannot be opened, e.g. for a process that is gone.
std::optional<std::string> read_small(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    // The whole text must be a number: "12x" and "" both fail, as does a value out of T's range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// /proc/PID/stat: "pid (comm) state ppid pgrp ...", the name may hold spaces
// and parentheses, so the fields are counted from the last ")". The start
// time is field 22.
std::optional<StatFields> read_stat(std::int64_t pid) {
    auto text = read_small("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    StatFields f;
    // After ")" the next token is field 3; e.g. for "42 (a b) S 1 42 ..." the state is S and the
    // group (field 5) is 42. Fewer than 22 fields gives nullopt.
    for (int field = 3; field <= 22; ++field) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        auto token = rest.substr(0, rest.find(' '));
        rest.remove_prefix(token.size());
        if (field == 3 && token.size() == 1) f.state = token[0];
        if (field == 5 && !parse_number(token, f.pgrp)) return std::nullopt;
        if (field == 22 && !parse_number(token, f.start_ticks)) return std::nullopt;
    }
    return f;
}

// The boot time in Unix seconds, from the "btime" line of /proc/stat.
std::optional<std::int64_t> boot_time() {
    auto text = read_small("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::int64_t value = 0;
        // rfind(..., 0) matches only at the start, so this is a prefix test on "btime ".
        if (line.rfind("btime ", 0) == 0 && parse_number(std::string_view(line).substr(6), value)) return value;
    }
    return std::nullopt;
}

}  // namespace

std::int64_t pid_max() {
    std::int64_t value = 0;
    if (auto text = read_small("/proc/sys/kernel/pid_max")) {
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        // Only values up to INT_MAX are taken, since hold casts the pid to int; anything else
        // falls back to the kernel bound.
        if (parse_number(*text, value) && value > 1 && value <= INT_MAX) return value;
    }
    return pid_max_limit;
}

bool signallable_pid(std::int64_t pid) {
    // Read once on first use and kept for the rest of the run.
    static const std::int64_t max = pid_max();
    return pid > 1 && pid <= max;
}

std::optional<ProcessInfo> query_process(std::int64_t pid) {
    if (!signallable_pid(pid)) return std::nullopt;
    auto stat = read_stat(pid);
    // A zombie (Z) or dead (X) process has ended, even though its /proc entry remains.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    auto boot = boot_time();
    long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks_per_second <= 0) return std::nullopt;
    ProcessInfo info;
    info.exe = std::move(exe);
    info.start_ticks = stat->start_ticks;
    // e.g. 12345 start ticks at 100 ticks per second with boot time 1000 gives started 1123; whole
    // seconds only.
    info.started = *boot + static_cast<std::int64_t>(stat->start_ticks / static_cast<std::uint64_t>(ticks_per_second));
    return info;
}

std::optional<HeldProcess> HeldProcess::hold(std::int64_t pid, const ProcessInfo& expected) {
    if (!signallable_pid(pid)) return std::nullopt;
    // signallable_pid keeps pid at or below pid_max, at most INT_MAX, so the cast to int keeps its
    // value.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<int>(pid), 0)));
    if (!pidfd) return std::nullopt;
    HeldProcess held(pid, expected, std::move(pidfd));
    // Checked after the pidfd exists: the pid then still names the held process.
    auto now = query_process(pid);
    // The pid may already have passed to another process before the pidfd opened; comparing image
    // and start ticks catches that.
    if (!now || now->exe != expected.exe || now->start_ticks != expected.start_ticks || held.ended())
        return std::nullopt;
    return held;
}

bool HeldProcess::ended() const { return wait_end(std::chrono::milliseconds(0)); }

bool HeldProcess::wait_end(std::chrono::milliseconds limit) const {
    pollfd p{pidfd_.get(), POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    return r != 0;  // readable once it ended; an error counts as ended too
}

bool HeldProcess::kill_group() const {
    auto now = query_process(pid_);
    auto stat = read_stat(pid_);
    // Rechecked right before signalling; an exec since hold would change exe.
    if (!now || !stat || now->exe != expected_.exe || now->start_ticks != expected_.start_ticks) return false;
    if (ended()) return false;  // the pid may already name another process
    // The held process is alive (just checked), so its pid cannot name another group.
    bool sent = stat->pgrp == pid_ && ::kill(-static_cast<pid_t>(pid_), SIGKILL) == 0;
    // The pidfd signal reaches the held process even when it leads no group; the result is true if
    // either signal went out.
    sent |= ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0;
    return sent;
}

bool kill_process_group(std::int64_t pid, const ProcessInfo& expected) {
    auto held = HeldProcess::hold(pid, expected);
    return held && held->kill_group();
}

std::uint64_t total_memory_mb() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    // Multiplied in 64 bits before dividing; e.g. 4,194,304 pages of 4096 bytes give 16384 MiB.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / (1024 * 1024);
}

}  // namespace qm::platform
