// A second launcher process for tests, working on the instances of one data
// folder with the launcher's own functions:
//
//     qm_instance_helper switch <data folder> <id> <mods> free|on-request <counter file>
//
// switches the mods "m<n>.jar" (n from 0 to <mods> - 1) of instance <id>
// off or on, one after the other and round again, until it is killed: one
// right after the other ("free"), or one each time the test asks for it
// ("on-request"). The counter file holds two 64-bit numbers mapped shared
// with the test: the switches made so far, and the switches asked for (the
// helper waits while the first has reached the second);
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

int switch_mods(const fs::path& data, const std::string& id, int mods, bool on_request, const fs::path& counter) {
    const int fd = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw os_error(errno);
    void* mapped = ::mmap(nullptr, 2 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) throw os_error(errno);
    std::atomic_ref<std::uint64_t> switches(static_cast<std::uint64_t*>(mapped)[0]);
    std::atomic_ref<std::uint64_t> requested(static_cast<std::uint64_t*>(mapped)[1]);

    const fs::path folder = store::instance_game_dir(data, id) / "mods";
    const timespec poll{0, 20'000};
    for (int n = 0;; n = (n + 1) % mods) {
        while (on_request && switches.load() >= requested.load()) ::nanosleep(&poll, nullptr);
        const std::string name = "m" + std::to_string(n) + ".jar";
        const bool on = fs::exists(folder / name);
        content::set_file_enabled(folder, on ? name : name + ".disabled", !on);
        ++switches;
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
        if (args.size() == 6 && args[0] == "switch" && (args[4] == "free" || args[4] == "on-request"))
            return switch_mods(args[1], args[2], std::stoi(args[3]), args[4] == "on-request", args[5]);
        if (args.size() == 4 && args[0] == "duplicate") return duplicate(args[1], args[2], std::stoull(args[3]));
    } catch (const std::exception& e) {
        std::cout << error_text(e) << std::endl;
        return 1;
    }
    std::cerr << "usage: qm_instance_helper switch DATA ID MODS free|on-request COUNTER\n"
                 "       qm_instance_helper duplicate DATA ID FILE-SIZE-LIMIT\n";
    return 2;
}
