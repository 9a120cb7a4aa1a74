// Writes an archive through the launcher's ZIP writer, for tests that stop
// the writing process where it stands: one member, the file given, read when
// the archive is closed. Once a part of the member has been written it prints
// "writing" and waits there until it is killed.
//
//     qm_zip_writer <archive> <member file>
//
// Prints "ok" or the error if it gets to the end.

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <iostream>

#include "core/zip.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qm_zip_writer ARCHIVE FILE\n";
        return 2;
    }
    try {
        qm::zip::Writer writer{std::filesystem::path(argv[1])};
        writer.add_file("member", argv[2]);
        // libzip reports its progress after each buffer of a member's data.
        auto hold = [](zip_t*, double progress, void*) {
            if (progress <= 0 || progress >= 1) return;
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
