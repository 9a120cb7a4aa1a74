// Writes an archive through the launcher's ZIP writer, for tests that stop
// the writing process where it stands: one member, the file given, read when
// the archive is closed. Once half of the member has been written (more than
// the writer holds back in its buffer) it prints "writing" and waits there
// until it is killed. With --named the staging file
// is made as on a file system that makes no unnamed file.
//
//     qm_zip_writer [--named] <archive> <member file>
//
// Prints "ok" or the error if it gets to the end.

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "core/zip.hpp"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--named") == 0) {
        qm::zip::replace_unnamed_open([](const char*, mode_t) {
            errno = EOPNOTSUPP;
            return -1;
        });
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::cerr << "usage: qm_zip_writer [--named] ARCHIVE FILE\n";
        return 2;
    }
    try {
        qm::zip::Writer writer{std::filesystem::path(argv[1])};
        writer.add_file("member", argv[2]);
        // libzip reports its progress after each buffer of a member's data.
        auto hold = [](zip_t*, double progress, void*) {
            if (progress < 0.5 || progress >= 1) return;
            std::cout << "writing" << std::endl;
            for (;;) ::pause();
        };
        if (zip_register_progress_callback_with_state(writer.handle(), 0.0, hold, nullptr, nullptr) != 0)
            throw std::runtime_error("no progress callback");
        writer.close();
        std::cout << "ok\n";
        return 0;
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
        return 1;
    }
}
