// A second launcher process for tests: the App, started as the tests start
// theirs, on the data folder of the home it inherits (prepared with the test
// game and the test player's account), signed in as the test player. Each
// "l" read from the FIFO launches the main game of instance <id>, each "d"
// deletes the instance; any other byte ends it.
//
//     qm_launcher <id> <FIFO> <answer prefix> [<CA file>]
//
// Once it reads the FIFO, it creates "<answer prefix>.ready". The answer to
// command n (from 1), "null" or "error: <text>", goes to the file
// "<answer prefix>.<n>", and when a game it started has ended,
// "<answer prefix>.<n>.exited" is created. Its watchers' clock counts the
// first game it starts as 6 s of play. With a CA file, its HTTP client trusts
// that CA too (files served by the tests' HTTPS server).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "app/launcher.hpp"
#include "core/error.hpp"
#include "core/store/files.hpp"
#include "support/loopback_endpoints.hpp"
#include "support/recording_shell.hpp"
#include "support/test_game.hpp"

using namespace qm;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: qm_launcher ID FIFO ANSWER-PREFIX [CA-FILE]\n";
        return 2;
    }
    const std::string id = argv[1], prefix = argv[3];
    try {
        test::RecordingShell shell;
        app::StartOptions options{.endpoints = test::offline_endpoints()};
        if (argc == 5) options.test_ca = argv[4];
        auto app = app::start_up(shell, options);
        test::sign_in_test_player(*app->login_cache, *app->settings.lock());
        app->watch_timing = test::played_for(std::chrono::seconds(6));

        // Read and write, so the open never waits for a writer.
        const int commands = ::open(argv[2], O_RDWR | O_CLOEXEC);
        if (commands < 0) throw os_error(errno);
        store::write_file_atomic(prefix + ".ready", "");
        std::size_t started = 0;
        char command = 0;
        for (int n = 1; ::read(commands, &command, 1) == 1 && (command == 'l' || command == 'd'); ++n) {
            const char* what = command == 'l' ? "launch_instance" : "delete_instance";
            const auto answer = test::call(*app, what, R"({"id":")" + id + R"("})", std::chrono::minutes(2));
            const std::string name = prefix + "." + std::to_string(n);
            store::write_file_atomic(name, answer.ok ? answer.body : "error: " + answer.body);
            if (command != 'l' || !answer.ok || answer.body != "null") continue;
            ++started;
            while (!shell.wait_for_events("game-exited", started, std::chrono::minutes(1))) {
            }
            store::write_file_atomic(name + ".exited", "");
        }
        ::close(commands);
    } catch (const std::exception& e) {
        std::cerr << "qm_launcher: " << error_text(e) << "\n";
        return 1;
    }
    return 0;
}
