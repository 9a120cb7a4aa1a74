#pragma once
// A stand-in "xdg-open" first on PATH: it appends each argument it gets, one
// per line, to a log file. The real handler is never run by a test.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace qm::test {

class FakeXdgOpen {
public:
    FakeXdgOpen() {
        log_ = dir_ / "opened.log";
        fs::path script = dir_ / "bin" / "xdg-open";
        write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_.string() + "'\n");
        ::chmod(script.c_str(), 0755);
        if (const char* p = std::getenv("PATH")) saved_ = p;
        ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakeXdgOpen() { ::setenv("PATH", saved_.c_str(), 1); }

    // The arguments received so far, waiting up to `limit` for at least `count`.
    std::vector<std::string> opened(std::size_t count = 1,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<std::string> lines;
            if (fs::exists(log_)) {
                std::string text = read_text(log_), line;
                for (char c : text) {
                    if (c == '\n') {
                        lines.push_back(line);
                        line.clear();
                    } else {
                        line += c;
                    }
                }
            }
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    TempDir dir_;
    fs::path log_;
    std::string saved_;
};

}  // namespace qm::test
