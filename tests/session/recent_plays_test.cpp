/*
 * Tests how recent plays are gathered. Worlds come from each instance's saves folders and take the
 * modification time of their level.dat. Servers come from a played-servers JSON list plus the
 * lastServer line of options.txt. Pictures come from a world's icon.png or from the icon stored
 * for that server in servers.dat. The servers.dat reader is fed hand-built binary tag data from
 * the helpers below, including truncated, over-deep and malformed input, and nbt::skip_tag is
 * checked directly on short buffers. The fixture builds instances on disk and sets file times with
 * utime, so ordering by time can be asserted exactly.
 */
#include "core/session/recent_plays.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "core/session/nbt.hpp"
#include "core/session/quick_play.hpp"
#include "core/store/paths.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

using test::write_text;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pieces of the binary tag format, big-endian.
std::string str(std::string_view s) {
    // Two-byte big-endian length, then the bytes: str("ip") gives 00 02 'i' 'p'.
    return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xFF)} + std::string(s);
}
std::string i32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    // Most significant byte first: i32(-4) gives FF FF FF FC, and i32(1) gives 00 00 00 01.
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}
// A named tag header: the type byte, then the name as str encodes it.
std::string tag(int id, std::string_view name) { return std::string(1, static_cast<char>(id)) + str(name); }
std::string server(std::string_view ip, std::string_view icon) {
    // A compound body with two string fields, ip then icon, closed by the zero end byte; the
    // enclosing list supplies the compound type.
    return tag(8, "ip") + str(ip) + tag(8, "icon") + str(icon) + std::string(1, '\0');
}
// A root compound holding `before` and then the list "servers" of these compounds.
std::string servers_dat(const std::vector<std::string>& servers, const std::string& before = "",
                        std::optional<std::int32_t> count = std::nullopt) {
    // Root compound header with an empty name, then any extra fields, then the list header:
    // element type 10 and the count. The count defaults to the number of servers but can be
    // overridden so it disagrees with the data.
    std::string out = tag(10, "") + before + tag(9, "servers") + "\x0a" +
                      i32(count.value_or(static_cast<std::int32_t>(servers.size())));
    for (auto& s : servers) out += s;
    return out + std::string(1, '\0');
}
// A field that nests lists `depth` levels deep.
std::string nested_lists(int depth) {
    std::string out = tag(9, "deep");
    // Each level is a list holding one element that is itself a list. The innermost is an empty
    // list of type 1, so depth 12 yields 13 nested lists under "deep".
    for (int k = 0; k < depth; ++k) out += std::string("\x09") + i32(1);
    return out + std::string("\x01") + i32(0);
}

TEST(ServerIcons, TheServerListIsReadWithinItsBounds) {
    // Fields of several other types placed before "servers" must all be skipped. The long array's
    // length is -4 and the next tag follows it directly, so it has to count as empty for the
    // servers to be found.
    const std::string other_entries = tag(3, "n") + i32(7) + tag(8, "s") + str("text") + tag(7, "b") + i32(3) + "abc" +
                                      tag(11, "ia") + i32(1) + i32(0) + tag(12, "la") + i32(-4) + tag(10, "c") +
                                      tag(1, "x") + "\x01" + std::string(1, '\0');
    std::string with_deep = server("deep", "DDDD");
    // Inserted before the server's end byte, so the deep list is a field of that compound.
    with_deep.insert(with_deep.size() - 1, nested_lists(12));
    // Two ip fields in one compound; the expected pair shows that the later one wins.
    const std::string twice = tag(8, "ip") + str("first") + tag(8, "ip") + str("second") + tag(8, "icon") + str("II") +
                              std::string(1, '\0');
    // For the cut case, the header is 18 bytes (3 root, 10 list name, 1 type, 4 count) and
    // server("a", "A") is 19 bytes. The first server therefore ends at byte 37, and substr(0, 40)
    // leaves three bytes of the second.
    struct Case {
        const char* name;
        std::string bytes;
        Pairs pairs;
    } cases[] = {
        {"plain", servers_dat({server("lobby", "AAAA"), tag(8, "ip") + str("noicon") + std::string(1, '\0'),
                               server("hub", "BBBB")}),
         {{"lobby", "AAAA"}, {"hub", "BBBB"}}},
        {"other root entries first", servers_dat({server("a", "A")}, other_entries), {{"a", "A"}}},
        {"a later ip replaces the first", servers_dat({twice}), {{"second", "II"}}},
        {"bad UTF-8 becomes U+FFFD", servers_dat({server("a\xFF", "A")}), {{"a\xEF\xBF\xBD", "A"}}},
        {"gzip", "\x1f\x8b\x08" + servers_dat({server("a", "A")}), {}},
        {"empty", "", {}},
        {"negative count", servers_dat({server("a", "A")}, "", -5), {}},
        {"cut in the second server", servers_dat({server("a", "A"), server("b", "B")}).substr(0, 40), {{"a", "A"}}},
        {"count beyond the data", servers_dat({server("a", "A")}, "", 0x7fffffff), {{"a", "A"}}},
        {"nesting too deep stops the walk", servers_dat({server("a", "A"), with_deep, server("c", "C")}), {{"a", "A"}}},
        {"unknown tag", servers_dat({server("a", "A"), tag(13, "x") + "zz", server("c", "C")}), {{"a", "A"}}},
    };
    // Entries without an icon are dropped, and gzip-headed, empty or negatively counted input
    // yields nothing. Truncation, an oversized count, too-deep nesting and the unknown type 13
    // each keep only the servers read before the trouble.
    for (const auto& c : cases) EXPECT_EQ(read_server_icons(c.bytes), c.pairs) << c.name;

    std::string shallower = server("ok", "K");
    // Ten nested levels are still read, unlike the twelve above, so the server holding them is
    // kept.
    shallower.insert(shallower.size() - 1, nested_lists(10));
    EXPECT_EQ(read_server_icons(servers_dat({shallower})), (Pairs{{"ok", "K"}}));
}

TEST(ServerIcons, SkippingNeverReadsPastTheData) {
    // Every tag type from 1 to 12 must fail on empty input rather than read past it.
    for (int t = 1; t <= 12; ++t) {
        nbt::Reader r("");
        EXPECT_FALSE(nbt::skip_tag(r, static_cast<std::uint8_t>(t), 1)) << t;
    }
    // The readers keep views: their bytes must outlive them.
    const std::string huge_count("\x7f\xff\xff\xff", 4);
    nbt::Reader huge(huge_count);
    // A long array claiming 0x7fffffff elements must fail, as the four bytes hold only the count.
    EXPECT_FALSE(nbt::skip_tag(huge, 12, 1));
    const std::string one_empty_list("\x01\x00\x00\x00\x00", 5);
    nbt::Reader empty_list(one_empty_list);
    // Five bytes hold a list of type 1 with count zero, which is skipped at depth 12; the later
    // call with 13 runs on the same reader and must fail.
    EXPECT_TRUE(nbt::skip_tag(empty_list, 9, 12));
    EXPECT_FALSE(nbt::skip_tag(empty_list, 9, 13));
    nbt::Reader zero("x");
    // Type 0, the end marker, is not skippable even with a byte available.
    EXPECT_FALSE(nbt::skip_tag(zero, 0, 1));
}

// Fixture over a temporary data directory. Its helpers create saved instances, timed files and
// worlds, and render plays as kind:target@when for compact comparison.
class RecentPlaysTest : public test::DataDirTest {
protected:
    store::Instance instance(const std::string& name, std::uint64_t created) {
        auto i = store::new_instance(root(), name, "1.20.4", store::Loader::fabric, "0.15.0", {});
        i.created = created;
        i.icon = "icon-1.png";
        store::save_instance(root(), i);
        return i;
    }
    fs::path game(const store::Instance& i) { return store::instance_game_dir(root(), i.id); }
    // A file with its modification time set.
    void file_at(const fs::path& path, std::string_view bytes, std::time_t when) {
        write_text(path, bytes);
        // Access and modification times are both set to when; a world reports its level.dat
        // modification time as its when.
        utimbuf t{when, when};
        ASSERT_EQ(::utime(path.c_str(), &t), 0);
    }
    void world(const store::Instance& i, const std::string& name, std::time_t when) {
        file_at(game(i) / "saves" / name / "level.dat", "x", when);
    }
    std::vector<std::string> targets(const std::vector<RecentPlay>& plays) {
        std::vector<std::string> out;
        for (auto& p : plays) out.push_back(p.kind + ":" + p.target + "@" + std::to_string(p.when));
        return out;
    }
    std::vector<RecentPlay> plays(std::uint64_t limit) {
        // Scans every saved instance, so each test sees all the instances it created.
        return recent_plays(root(), store::scan_instances(root()), limit);
    }
};

// a is created after b, yet b's server at 2000 comes first: the order follows each play's when.
TEST_F(RecentPlaysTest, NewestFirstAcrossInstancesWithTheirFields) {
    auto a = instance("A", 2);
    auto b = instance("B", 1);
    world(a, "Home", 1000);
    write_text(played_servers_path(root(), b.id), R"([["lobby",2000]])");
    auto all = plays(3);
    ASSERT_EQ(targets(all), (std::vector<std::string>{"server:lobby@2000", "world:Home@1000"}));
    // Without a servers.dat entry the picture is null; the instance's id, name, version, loader
    // and icon are copied into the play.
    EXPECT_EQ(all[0].to_json().dump(),
              R"({"kind":"server","instance_id":")" + b.id +
                  R"(","instance_name":"B","mc_version":"1.20.4","loader":"fabric","icon":"icon-1.png",)"
                  R"("target":"lobby","when":2000,"picture":null})");

    // A limit of zero yields nothing.
    EXPECT_TRUE(plays(0).empty());
    // Fourteen more worlds at 3000 to 3013 make sixteen plays. A limit of 50 is still capped at
    // recent_plays_max, and the newest, w13 at 3013, leads.
    for (int k = 0; k < 14; ++k) world(a, "w" + std::to_string(k), 3000 + k);
    EXPECT_EQ(plays(50).size(), recent_plays_max);
    EXPECT_EQ(plays(50).front().target, "w13");
}

TEST_F(RecentPlaysTest, WhatCountsAsAWorldOrAServer) {
    auto i = instance("A", 1);
    // Only Real has a regular level.dat: NoLevel has none, and FolderLevel's level.dat is a
    // folder, so Real is the only world expected.
    world(i, "Real", 10);
    fs::create_directories(game(i) / "saves" / "NoLevel");
    fs::create_directories(game(i) / "saves" / "FolderLevel" / "level.dat");
    write_text(played_servers_path(root(), i.id), R"([["lobby",50],["hub",40]])");
    // The lastServer value is added after the played list unless it is already listed. Only the
    // first lastServer line is used, and it is trimmed. An empty value, a value containing a
    // space, or a file that is not UTF-8 adds nothing.
    struct Case {
        const char* options;
        std::vector<std::string> servers;
    } cases[] = {
        {"fov:1\nlastServer:lobby\n", {"lobby", "hub"}},
        {"lastServer:lobby:25565\r\n", {"lobby", "hub", "lobby:25565"}},
        {"lastServer: other \nlastServer:second\n", {"lobby", "hub", "other"}},
        {"lastServer:\nlastServer:second\n", {"lobby", "hub"}},
        {"lastServer:two words\n", {"lobby", "hub"}},
        {"lastServer:other\n\xFF\n", {"lobby", "hub"}},  // not UTF-8: unreadable
    };
    for (const auto& c : cases) {
        // options.txt gets time 30, older than both listed servers (50 and 40), and the added
        // entry is expected last.
        file_at(game(i) / "options.txt", c.options, 30);
        std::vector<std::string> servers;
        for (auto& p : collect_recent_plays(root(), i)) {
            if (p.kind == "world") {
                EXPECT_EQ(p.target, "Real");
            } else {
                servers.push_back(p.target);
            }
        }
        EXPECT_EQ(servers, c.servers) << c.options;
    }
}

// Small's 3-byte icon becomes a base64 data URL, while Large's 204801-byte icon gives none. lobby
// takes the icon listed under LOBBY:25565, so the match ignores case and that port. hub's icon
// holds a newline and nolist has no entry, so neither gets a picture.
TEST_F(RecentPlaysTest, PicturesComeFromTheWorldIconAndTheServerList) {
    auto i = instance("A", 1);
    world(i, "Small", 10);
    world(i, "Large", 11);
    write_text(game(i) / "saves" / "Small" / "icon.png", "png");
    write_text(game(i) / "saves" / "Large" / "icon.png", std::string(204'801, 'x'));
    write_text(played_servers_path(root(), i.id), R"([["lobby",50],["hub",40],["nolist",30]])");
    write_text(game(i) / "servers.dat", servers_dat({server("LOBBY:25565", "QUJD"), server("hub", "QU\nJD")}));
    std::map<std::string, std::optional<std::string>> pictures;
    for (auto& p : plays(12)) pictures[p.target] = p.picture;
    EXPECT_EQ(pictures["Small"], "data:image/png;base64,cG5n");
    EXPECT_EQ(pictures["Large"], std::nullopt);
    EXPECT_EQ(pictures["lobby"], "data:image/png;base64,QUJD");
    EXPECT_EQ(pictures["hub"], std::nullopt);
    EXPECT_EQ(pictures["nolist"], std::nullopt);
}

}  // namespace
}  // namespace qm::session
