#pragma once
// A small game for launch tests: a real Java main class, built with javac and
// jar once per test process, installed as the client jar of a version of its
// own ("qmtest") that is complete on disk, so a start fetches nothing. It
// prints "out line one", "player <first game argument>" and "err line <qm.err>",
// with -Dqm.args "arg <argument>" for every game argument, with -Dqm.say the
// lines of qm.say ("|" between lines, "_" for a blank), with -Dqm.env
// "env <name>" for every variable of its environment,
// with -Dqm.child starts "sleep 30" and prints "child <pid>", waits until the
// file qm.wait exists, prints qm.last ("_" for a blank), sleeps qm.sleep
// milliseconds and exits with qm.exit (all -D properties, e.g. in the
// instance's JVM arguments).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/account/login_cache.hpp"
#include "core/session/watcher.hpp"
#include "core/store/settings.hpp"
#include "support/https_server.hpp"

namespace qm::test {

inline constexpr std::string_view test_game_version = "qmtest";
inline constexpr std::string_view test_player_uuid = "0a1b2c3d4e5f40718293a4b5c6d7e8f9";

// The game's jar (its one class, QmTestGame, at the top), built on first use.
const std::string& test_game_jar();

// Writes the version file and the client jar into the data folder `root`.
void install_test_game(const std::filesystem::path& root);

// A saved account "Steve" made active in `settings`, with a fresh session in
// `cache` (no sign-in traffic), and the system's Java 17 as the Java path.
void prepare_test_launch(const std::filesystem::path& root, account::LoginCache& cache, store::Settings& settings);
// Its part in memory, for a further launcher on a data folder prepared so.
void sign_in_test_player(account::LoginCache& cache, store::Settings& settings);

// Fabric's metadata on `srv` for the Minecraft version `mc_version` (one the
// server mirrors): `loader_version` as its one stable loader build, whose
// profile inherits the version and starts this game, the loader's jar being
// the game's jar.
void route_test_game_fabric(HttpsServer& srv, std::string_view mc_version, std::string_view loader_version);

// A watcher timing whose clock reads the start once and `played` after it
// ever after, however long the game really takes to start and end.
inline session::WatchTiming played_for(std::chrono::steady_clock::duration played,
                                       std::chrono::milliseconds period = session::playtime_period) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    return {period, [first, start, played] { return first->exchange(false) ? start : start + played; }};
}

}  // namespace qm::test
