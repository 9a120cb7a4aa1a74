/*
 * Checks the quick-play helpers: building join arguments for a server or a world per game version,
 * reading a Join from JSON and comparing server addresses. It also checks picking server names out
 * of the game's log lines and keeping each instance's list of played servers. The played-servers
 * tests write the list file directly, then go through record_played_server and
 * read_played_servers. Those functions treat the file as a list of [address, time] pairs.
 */
#include "core/session/quick_play.hpp"

#include <gtest/gtest.h>

#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

using Args = std::optional<std::vector<std::string>>;
using Kind = Join::Kind;

// From release 1.20 on, 2.0 included, servers get --quickPlayMultiplayer. Older releases,
// snapshots and pre-releases such as 1.20-pre1 get --server instead, where a trailing numeric port
// becomes --port. A port that is empty or not a number stays in the host, and an IPv6 address
// keeps its brackets. A leading space or dash, no host, bytes outside ASCII, an empty target or
// 256 characters give no arguments.
TEST(QuickPlay, JoinArgumentsFollowTheVersion) {
    // 201 characters is rejected as a world name, while its 200-character substring is accepted.
    const std::string long_world(201, 'w');
    struct Case {
        const char* version;
        Kind kind;
        std::string target;
        Args args;
    } cases[] = {
        {"1.20", Kind::server, "lobby", std::vector<std::string>{"--quickPlayMultiplayer", "lobby"}},
        {"1.20.5-rc1", Kind::server, "lobby:25566", std::vector<std::string>{"--quickPlayMultiplayer", "lobby:25566"}},
        {"2.0", Kind::server, "lobby", std::vector<std::string>{"--quickPlayMultiplayer", "lobby"}},
        {"1.19.4", Kind::server, "lobby", std::vector<std::string>{"--server", "lobby"}},
        {"1.8.9", Kind::server, "lobby:25566", std::vector<std::string>{"--server", "lobby", "--port", "25566"}},
        {"1.8.9", Kind::server, "lobby:", std::vector<std::string>{"--server", "lobby:"}},
        {"1.8.9", Kind::server, "lobby:abc", std::vector<std::string>{"--server", "lobby:abc"}},
        {"1.8.9", Kind::server, "[::1]", std::vector<std::string>{"--server", "[::1]"}},
        {"1.8.9", Kind::server, "[::1]:25565", std::vector<std::string>{"--server", "[::1]", "--port", "25565"}},
        {"23w31a", Kind::server, "lobby", std::vector<std::string>{"--server", "lobby"}},
        {"1.20-pre1", Kind::server, "lobby", std::vector<std::string>{"--server", "lobby"}},
        {"1.20", Kind::server, " lobby", std::nullopt},
        {"1.20", Kind::server, "-lobby", std::nullopt},
        {"1.20", Kind::server, ":25565", std::nullopt},
        {"1.20", Kind::server, "l\xC3\xB6" "bby", std::nullopt},
        {"1.20", Kind::server, "", std::nullopt},
        {"1.20", Kind::server, std::string(256, 'a'), std::nullopt},
        {"1.21", Kind::world, "My World", std::vector<std::string>{"--quickPlaySingleplayer", "My World"}},
        {"1.19.4", Kind::world, "My World", std::nullopt},
        {"0.30", Kind::world, "My World", std::nullopt},
        {"1.21", Kind::world, "-demo", std::nullopt},
        {"1.21", Kind::world, ".", std::nullopt},
        {"1.21", Kind::world, "..", std::nullopt},
        {"1.21", Kind::world, "a/b", std::nullopt},
        {"1.21", Kind::world, long_world, std::nullopt},
        {"1.21", Kind::world, long_world.substr(1), std::vector<std::string>{"--quickPlaySingleplayer", long_world.substr(1)}},
    };
    // Worlds get --quickPlaySingleplayer at 1.21 but nothing at 1.19.4 or 0.30. Names that start
    // with a dash, are . or .., hold a slash or run over 200 characters give no arguments.
    for (const auto& c : cases)
        EXPECT_EQ(join_arguments(c.version, Join{c.kind, c.target}), c.args) << c.version << " " << c.target;
}

TEST(QuickPlay, JoinReadsStrictly) {
    // json::read throws Error for anything that is not an exact Join.
    auto read = [](std::string_view text) { return json::read<Join>(text); };
    // Unknown members are ignored, and member order does not matter.
    EXPECT_EQ(read(R"({"target":"lobby","kind":"server","other":1})"), (Join{Kind::server, "lobby"}));
    EXPECT_EQ(read(R"({"kind":"world","target":"w"})"), (Join{Kind::world, "w"}));
    // Rejected: a kind in another letter case, a missing member, a repeated member, wrong member
    // types and an array in place of an object.
    for (const char* bad : {R"({"kind":"World","target":"w"})", R"({"kind":"world"})", R"({"target":"w"})",
                            R"({"kind":"world","kind":"world","target":"w"})", R"({"kind":1,"target":"w"})",
                            R"({"kind":"server","target":5})", R"(["server","lobby"])"})
        EXPECT_THROW(read(bad), Error) << bad;
    // The message names the two accepted kinds.
    EXPECT_NE(test::error_of([&] { read(R"({"kind":"hub","target":"w"})"); }).find("expected `world` or `server`"),
              std::string::npos);
}

TEST(QuickPlay, ServerAddressesCompareWithoutCaseSpaceOrDefaultPort) {
    // Letter case and surrounding spaces are ignored, and the default port 25565 counts as no
    // port, even when written twice.
    EXPECT_TRUE(same_server_address("Lobby:25565", " lobby"));
    EXPECT_TRUE(same_server_address("LOBBY:25565", "lobby"));
    EXPECT_TRUE(same_server_address("lobby:25565:25565", "lobby"));
    EXPECT_TRUE(same_server_address("\xC3\x84rger", "\xC3\xA4rger"));
    // A different port makes a different server.
    EXPECT_FALSE(same_server_address("lobby:25566", "lobby"));
}

TEST(QuickPlay, OnlyTheGamesOwnConnectLinesNameAServer) {
    // A connect line counts only after a log header ending in "]: "; the default port is dropped
    // and any other port is appended as host:port.
    const std::string header = "[12:34:56] [Render thread/INFO]: ";
    struct Case {
        std::string line;
        std::optional<std::string> server;
    } cases[] = {
        {header + "Connecting to lobby, 25565", "lobby"},
        {header + "Connecting to lobby, 25566", "lobby:25566"},
        {header + "Connecting to  hub , 25570 and more", "hub:25570"},
        {header + "Connecting to lobby, 25565x", "lobby"},
        {header + "Connecting to lobby, ", std::nullopt},  // the blank is trimmed away with the ", "
        {"[14Mar2024 12:34:56.789] [Render thread/INFO] [net.minecraft.client.gui.screens.ConnectScreen/]: "
         "Connecting to play.example.net, 25565",
         "play.example.net"},
        {header + "Connecting to lobby", std::nullopt},
        {header + "Connecting to bad host, 25565", std::nullopt},
        {"Connecting to lobby, 25565", std::nullopt},
        // Chat: whatever a player or a server writes never counts.
        {header + "[CHAT] <Steve> Connecting to evil.example, 25565", std::nullopt},
        {header + "[CHAT] Connecting to evil.example, 25565", std::nullopt},
        {header + "[System] [CHAT] <Steve> ]: Connecting to evil.example, 25565", std::nullopt},
        {header + "<Steve> x]: Connecting to evil.example, 25565", std::nullopt},
    };
    // Blanks around the host are trimmed and text after the port digits is ignored. A missing
    // port, a host with a space or a missing header gives no server. No chat line counts, even one
    // that copies a header's "]: " after the chat marker.
    for (const auto& c : cases) EXPECT_EQ(parse_connecting_line(c.line), c.server) << c.line;
}

class PlayedServersTest : public test::DataDirTest {
protected:
    // Each test gets a fresh instance, whose id keys the played-servers file.
    PlayedServersTest() : id(store::new_instance(root(), "Pack", "1.20.1", store::Loader::vanilla, {}, {}).id) {}
    std::string file() { return test::read_text(played_servers_path(root(), id)); }
    std::string id;
};

TEST_F(PlayedServersTest, TheNewestConnectionComesFirstAndFiveAreKept) {
    test::write_text(played_servers_path(root(), id), R"([["lobby",100],["hub",90]])");
    // An existing entry for the same address gets the new time and moves to the front.
    record_played_server(root(), id, "lobby", 200);
    EXPECT_EQ(file(), R"([["lobby",200],["hub",90]])");
    record_played_server(root(), id, "Lobby", 210);  // compared exactly
    EXPECT_EQ(file(), R"([["Lobby",210],["lobby",200],["hub",90]])");
    // Three more entries push the list past five, so the oldest, hub, is dropped.
    for (int k = 0; k < 3; ++k) record_played_server(root(), id, "s" + std::to_string(k), 300 + k);
    EXPECT_EQ(file(), R"([["s2",302],["s1",301],["s0",300],["Lobby",210],["lobby",200]])");
    EXPECT_EQ(read_played_servers(root(), id).size(), 5u);

    // An invalid address and an instance id holding a path step are refused without changing the
    // list.
    record_played_server(root(), id, "bad address", 400);
    record_played_server(root(), "../x", "lobby", 400);
    EXPECT_EQ(read_played_servers(root(), id).front(), (PlayedServer{"s2", 302}));
    // The file is rewritten without leaving a temporary file in the instance folder.
    for (auto& e : fs::directory_iterator(store::instance_dir(root(), id)))
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST_F(PlayedServersTest, AFileThatIsNotAListOfPairsCountsAsEmpty) {
    // Cases: an object, a negative or fractional time, a pair missing its time, a non-string
    // address, text that is not JSON, and a list with a non-pair entry.
    for (const char* bad : {R"({"lobby":100})", R"([["lobby",-1]])", R"([["lobby",1.5]])", R"([["lobby"]])",
                            R"([[5,100]])", "not json", R"([["a",1],"b"])"}) {
        test::write_text(played_servers_path(root(), id), bad);
        EXPECT_TRUE(read_played_servers(root(), id).empty()) << bad;
        // Recording over such a file starts a fresh list instead of failing.
        record_played_server(root(), id, "hub", 7);
        EXPECT_EQ(file(), R"([["hub",7]])") << bad;
    }
}

}  // namespace
}  // namespace qm::session
