// A second launcher process for tests: makes `count` changes of each kind to
// the state files of one data folder, starting only when the test lets it.
// Each change is one read-modify-write through the launcher's own functions:
// a mod index entry and a group of instance <id> (keys "<tag>-<n>.jar"), the
// option key "<tag>_<n>" taken into the shared options from the game folder
// of instance "<id>-<tag>" (the only key there, so a key lost to the other
// writer never comes back), one second of play time for <id>.
//
//     qm_state_writer <data folder> <id> <tag> <count> <start FIFO>
//
// It opens the FIFO, creates "<tag>.ready" in the data folder, waits for one
// byte from the FIFO, then goes. Prints "ok" or the first error.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "core/content/index.hpp"
#include "core/error.hpp"
#include "core/session/options_sync.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"

namespace fs = std::filesystem;
using namespace qm;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: qm_state_writer DATA ID TAG COUNT FIFO\n";
        return 2;
    }
    const fs::path data = argv[1];
    const std::string id = argv[2], tag = argv[3];
    const int count = std::stoi(argv[4]);
    try {
        // Read and write, so the open never waits for a writer.
        const int start = ::open(argv[5], O_RDWR | O_CLOEXEC);
        if (start < 0) throw os_error(errno);
        store::write_file_atomic(data / (tag + ".ready"), "");
        char byte = 0;
        if (::read(start, &byte, 1) != 1) throw Error("no start signal");
        ::close(start);

        store::Instance own{.id = id + "-" + tag, .name = tag, .mc_version = "1.21.1"};
        const fs::path options = store::instance_game_dir(data, own.id) / "options.txt";
        // The options first, in a loop of their own: both writers start them
        // together, where the locked changes below would put them out of step.
        for (int n = 0; n < count; ++n) {
            store::write_file_atomic(options, tag + "_" + std::to_string(n) + ":1\n", {.create_parent = true});
            session::save_shared_options(data, own);
        }
        for (int n = 0; n < count; ++n) {
            const std::string key = tag + "-" + std::to_string(n) + ".jar";
            content::update_mods_index(data, id, [&](content::ModIndex& index) {
                index[key] = {"P" + std::to_string(n), tag, std::nullopt, true};
                return true;
            });
            content::update_groups(data, id, [&](content::GroupMap& groups) {
                groups[key] = tag;
                return true;
            });
            store::update_instance(data, id, 1);
        }
    } catch (const std::exception& e) {
        std::cout << error_text(e) << std::endl;
        return 1;
    }
    std::cout << "ok" << std::endl;
    return 0;
}
