/*
 * Gathers measurements for the smoke report from the Linux /proc file system. rss_kib reads one
 * process's resident size. descendants_rss_kib maps every process to its parent and sums rss_kib
 * over the whole tree below this process. ms_since_process_start compares this process's start
 * tick with the system uptime.
 */
#include "app/shell/smoke_probe.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qm::app::shell {

namespace fs = std::filesystem;

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

// All processes below this one (the web processes, also inside the sandbox).
long descendants_rss_kib() {
    std::multimap<int, int> children;  // parent -> child
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name in parentheses may hold spaces or ')', so the state and the parent id
        // are read after the last ')'.
        const auto close = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            children.emplace(ppid, std::stoi(name));
    }
    long total = 0;
    // The walk starts at this process but adds only its descendants, never its own memory.
    std::vector<int> todo{getpid()};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it) {
            total += rss_kib(it->second);
            todo.push_back(it->second);
        }
    }
    return total;
}

// Milliseconds since this process started (clock ticks of /proc, 10 ms steps).
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat"), uptime("/proc/uptime");
    std::string text;
    std::getline(stat, text);
    double up = 0;
    uptime >> up;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // The empty loop leaves field 22, the start time in clock ticks, in field; close + 2 skipped
    // ") ", so reading begins at field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    // At 100 ticks per second, an uptime of 1234.56 s and a start of 123400 ticks give (1234.56 -
    // 1234.00) * 1000 = 560 ms.
    return std::round((up - std::stod(field) / double(sysconf(_SC_CLK_TCK))) * 1000.0);
}

}  // namespace qm::app::shell
