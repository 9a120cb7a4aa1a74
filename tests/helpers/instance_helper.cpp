// A second launcher process for tests, working on the instances of one data
// folder with the launcher's own functions:
//
//     qm_instance_helper switch <data folder> <id> <mods> <pause in µs> <counter file>
//
// switches the mods "m<n>.jar" (n from 0 to <mods> - 1) of instance <id>
// off or on, one after the other and round again, pausing after each switch,
// and counts the switches in the counter file (a 64-bit number mapped
// shared, which the test reads), until it is killed;
//
//     qm_instance_helper duplicate <data folder> <id> <file size limit>
//
// duplicates instance <id> and prints the new id or the error, unless it
// writes a file beyond the limit (in bytes): at that point of the copy it
// dies by SIGKILL, as a launcher killed by the user does.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/content/files.hpp"
#include "core/error.hpp"
#include "core/store/instance_commands.hpp"
#include "core/store/paths.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

int switch_mods(const fs::path& data, const std::string& id, int mods, long pause_us, const fs::path& counter) {
    const int fd = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw os_error(errno);
    void* mapped = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) throw os_error(errno);
    std::atomic_ref<std::uint64_t> switches(*static_cast<std::uint64_t*>(mapped));

    const fs::path folder = store::instance_game_dir(data, id) / "mods";
    const timespec pause{pause_us / 1000000, pause_us % 1000000 * 1000};
    for (int n = 0;; n = (n + 1) % mods) {
        const std::string name = "m" + std::to_string(n) + ".jar";
        const bool on = fs::exists(folder / name);
        content::set_file_enabled(folder, on ? name : name + ".disabled", !on);
        ++switches;
        if (pause_us > 0) ::nanosleep(&pause, nullptr);
    }
}

int duplicate(const fs::path& data, const std::string& id, rlim_t limit) {
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) throw os_error(errno);
    ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
    std::cout << store::duplicate_instance(data, id).id << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 6 && args[0] == "switch")
            return switch_mods(args[1], args[2], std::stoi(args[3]), std::stol(args[4]), args[5]);
        if (args.size() == 4 && args[0] == "duplicate") return duplicate(args[1], args[2], std::stoull(args[3]));
    } catch (const std::exception& e) {
        std::cout << error_text(e) << std::endl;
        return 1;
    }
    std::cerr << "usage: qm_instance_helper switch DATA ID MODS PAUSE-US COUNTER\n"
                 "       qm_instance_helper duplicate DATA ID FILE-SIZE-LIMIT\n";
    return 2;
}
