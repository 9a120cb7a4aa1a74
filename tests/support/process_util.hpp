#pragma once
// Looking at processes from tests: whether a pid still exists (a zombie
// counts), whether it still runs, and small readers.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace qm::test {

// /proc/PID/stat split into fields, numbered from 1 as in proc(5).
inline std::vector<std::string> stat_fields(const std::string& stat) {
    std::vector<std::string> fields{"", stat.substr(0, stat.find(' ')), "comm"};
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

// True while the pid exists at all, zombies included.
inline bool process_exists(int pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// True while the pid runs (exists and is not a zombie).
inline bool process_running(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    auto fields = stat_fields(stat);
    return fields.size() > 3 && fields[3] != "Z" && fields[3] != "X";
}

// Polls for up to 30 s (only a failing test waits that long, a busy machine
// may need much of it); true when the condition became true.
template <class F>
bool eventually(F&& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A process that is no longer ours to reap may stay a zombie under a parent
// that does not reap orphans, so only "not running" can be asked of it.
inline bool wait_until_not_running(int pid) {
    return eventually([&] { return !process_running(pid); });
}
inline bool wait_until_gone(int pid) {
    return eventually([&] { return !process_exists(pid); });
}

inline std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace qm::test
