// Writes an archive through the launcher's ZIP writer, for tests that stop
// the writing process where it stands: one member, the file given, read when
// the archive is closed (a FIFO holds the writer there for as long as the
// test wants).
//
//     qm_zip_writer <archive> <member file>
//
// Prints "ok" or the error.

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
        writer.close();
        std::cout << "ok\n";
        return 0;
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
        return 1;
    }
}
