/*
 * Tests GameLogReader, which splits bytes from a game's output pipe into lines, cuts long lines to
 * 2000 characters, prefixes them by session and pushes them into a shared LogBuffer that keeps the
 * newest 3000. It also calls an optional line hook and batches lines into `game-log` events of
 * `[instance, lines]`. Batches go out on `flush`, on `finish`, or when `run` reads a pipe and a
 * Ticker says a period has passed. Invalid UTF-8 ends a reader after the lines before it.
 * `run_child` feeds real pipes.
 */
#include "core/session/game_log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/error.hpp"
#include "support/event_recorder.hpp"
#include "support/stderr_capture.hpp"

namespace qm::session {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Every reader made from one Fixture records into the same events and buffer, as separate sessions
// of one instance do.
struct Fixture {
    test::EventRecorder events;
    LogBufferHandle buffer = std::make_shared<LogBuffer>();

    // Session 0's lines carry no prefix in the expectations, while sessions 1 and 2 get their own.
    GameLogReader reader(std::uint32_t session = 0, GameLogReader::LineHook hook = {}) {
        return GameLogReader(events, "pack", log_line_prefix(session), buffer, std::move(hook));
    }
    // The lines of every "game-log" event, in order, and the number of events.
    std::pair<Lines, std::size_t> sent() const {
        Lines lines;
        std::size_t count = 0;
        // Each recorded event must be `game-log` with the instance id first and a list of lines
        // second.
        for (auto& [name, payload] : events.events()) {
            EXPECT_EQ(name, "game-log");
            auto value = json::Value::parse(payload);
            EXPECT_EQ(value[0], "pack");
            for (auto& line : value[1]) lines.push_back(line.get<std::string>());
            ++count;
        }
        return {lines, count};
    }
};

TEST(GameLog, LinesAreCutAtNewlinesAndTheirCarriageReturn) {
    struct Case {
        std::vector<std::string> chunks;
        std::uint32_t session;
        Lines lines;
    };
    for (const Case& c : {
             // Only a `\r` right before `\n` is dropped, even when the two arrive in different
             // reads. A lone `\r` stays, and a last line without `\n` comes out on `finish`.
             // Because the batch goes out only on `finish`, each case sends exactly one event.
             Case{{"a\r\nb\n"}, 0, {"a", "b"}},
             Case{{"a\rb\n"}, 0, {"a\rb"}},
             Case{{"ab", "c\r", "\nd\n"}, 0, {"abc", "d"}},  // a line and its "\r\n" across reads
             Case{{"x\nlast"}, 0, {"x", "last"}},           // a last line without "\n"
             Case{{"end\r"}, 0, {"end\r"}},                 // its "\r" is no line end
             Case{{"\n"}, 0, {""}},
             Case{{"\n", "w\n"}, 2, {"[Fenster 3] ", "[Fenster 3] w"}},
         }) {
        Fixture f;
        auto reader = f.reader(c.session);
        for (const auto& chunk : c.chunks) EXPECT_TRUE(reader.feed(chunk));
        reader.finish();
        EXPECT_EQ(f.buffer->snapshot(), c.lines) << c.chunks.front();
        EXPECT_EQ(f.sent(), std::make_pair(c.lines, std::size_t{1}));
    }
}

TEST(GameLog, LongLinesKeepTheirFirst2000CharactersPrefixIncluded) {
    std::string two_byte;
    for (int i = 0; i < 2001; ++i) two_byte += "\xC3\xA9";  // é
    std::string first_2000 = two_byte.substr(0, 4000);
    const std::string long_line(2500, 'a');
    struct Case {
        std::uint32_t session;
        std::string line;
        std::string kept;
    };
    // The limit counts characters, not bytes, and includes the prefix: session 1's 12-character
    // prefix leaves 1988 a's. 2001 two-byte characters are cut to 2000, which is 4000 bytes.
    for (const Case& c : {Case{0, long_line, std::string(2000, 'a')},
                          Case{1, long_line, "[Fenster 2] " + std::string(1988, 'a')},
                          Case{0, first_2000, first_2000}, Case{0, two_byte, first_2000}}) {
        Fixture f;
        auto reader = f.reader(c.session);
        reader.feed(c.line + "\nnext\n");
        EXPECT_EQ(f.buffer->snapshot(), (Lines{c.kept, log_line_prefix(c.session) + "next"}));
    }
}

TEST(GameLog, AnEndlessLineIsCutWhileReadAndStillChecked) {
    // 128 chunks of 8192 bytes give 1 MiB with no newline; the line is cut to 2000 while it is
    // being read.
    const std::string chunk(8192, 'a');
    struct Case {
        std::vector<std::string> tail;  // after 1 MiB of "a"
        bool valid;
    };
    for (const Case& c : {Case{{"\n"}, true},
                          // a character cut between two reads just as the line is cut down
                          Case{{std::string(70000, 'a') + "\xF0\x9F", "\x98\x80\n"}, true},
                          Case{{std::string(70000, 'a') + "\xF0\x9F", "(\n"}, false}, Case{{"\xFF", std::string(70000, 'b') + "\n"}, false}}) {
        Fixture f;
        auto reader = f.reader();
        bool ok = true;
        for (int i = 0; i < 128 && ok; ++i) ok = reader.feed(chunk);
        for (const auto& piece : c.tail) ok = ok && reader.feed(piece);
        reader.finish();
        EXPECT_EQ(ok, c.valid);
        // Invalid input keeps none of the long line.
        EXPECT_EQ(f.buffer->snapshot(), c.valid ? Lines{std::string(2000, 'a')} : Lines{});
    }
}

TEST(GameLog, BufferAndBatchKeepTheNewest3000Lines) {
    Fixture f;
    auto reader = f.reader();
    std::string bytes;
    for (int i = 0; i < 3001; ++i) bytes += std::to_string(i) + "\n";
    reader.feed(bytes);
    auto lines = f.buffer->snapshot();
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines.back(), "3000");

    // A game that writes faster than batches go out: one batch holds the newest lines only.
    reader.flush();
    auto events = f.events.events();
    ASSERT_EQ(events.size(), 1u);
    auto batch = nlohmann::json::parse(events[0].second)[1];
    ASSERT_EQ(batch.size(), 3000u);
    EXPECT_EQ(batch.front(), "1");
    EXPECT_EQ(batch.back(), "3000");
}

TEST(GameLog, BatchesGoOutOnFlushAndAnEmptyBatchSendsNothing) {
    Fixture f;
    Lines seen_by_hook;
    auto main = f.reader(0, [&](std::string_view line) {
        // The hook sees a line before the buffer holds it.
        EXPECT_EQ(f.buffer->snapshot().size(), seen_by_hook.size());
        seen_by_hook.emplace_back(line);
    });
    auto extra = f.reader(2);
    // Flushing with nothing pending sends no event.
    main.flush();
    EXPECT_TRUE(f.events.events().empty());

    for (int i = 0; i < 10; ++i) main.feed("m" + std::to_string(i) + "\n");
    extra.feed("e\n");
    main.flush();
    // The second flush has nothing new, so it sends nothing.
    main.flush();
    extra.flush();
    auto events = f.events.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, R"(["pack",["m0","m1","m2","m3","m4","m5","m6","m7","m8","m9"]])");
    EXPECT_EQ(events[1].second, R"(["pack",["[Fenster 3] e"]])");
    // The hook belongs only to `main`, so it saw 10 lines while the shared buffer holds 11.
    EXPECT_EQ(f.buffer->snapshot().size(), 11u);  // one buffer for both sessions
    EXPECT_EQ(seen_by_hook.size(), 10u);
}

// A listener that fails (the record of played servers on a full disk) is
// reported; the line and every later one still reach the console.
TEST(GameLog, AFailingLineHookLosesNoLine) {
    Fixture f;
    auto reader = f.reader(0, [](std::string_view line) {
        // The hook throws on one line; the reader prints `game log: ` with the message to stderr
        // and goes on.
        if (line.starts_with("Connecting")) throw Error("No space left on device (os error 28)");
    });
    test::StderrCapture err;
    EXPECT_TRUE(reader.feed("a\nConnecting to x, 1\nb\n"));
    reader.finish();
    EXPECT_EQ(err.take(), "game log: No space left on device (os error 28)\n");
    const Lines all{"a", "Connecting to x, 1", "b"};
    EXPECT_EQ(f.buffer->snapshot(), all);
    EXPECT_EQ(f.sent(), std::make_pair(all, std::size_t{1}));
}

TEST(GameLog, InvalidUtf8EndsTheReaderAfterItsPendingLines) {
    // Each string holds bytes that fail the UTF-8 check. The line containing it and every later
    // line, even from later feeds, are dropped, and `feed` keeps returning false.
    for (const char* bad : {"bad\xFF", "\xC3(", "\xED\xA0\x80", "\xC0\xAF", "cut\xE2\x82"}) {
        Fixture f;
        auto reader = f.reader();
        EXPECT_FALSE(reader.feed(std::string("ok\n") + bad + "\nlater\n")) << bad;
        EXPECT_FALSE(reader.feed("more\n"));
        reader.finish();
        EXPECT_EQ(f.buffer->snapshot(), Lines{"ok"});
        EXPECT_EQ(f.sent(), std::make_pair(Lines{"ok"}, std::size_t{1}));
    }
}

TEST(GameLog, TickerTicksAtOnceThenEveryPeriodWithoutCatchingUp) {
    Ticker::Clock::time_point t0{};
    // The first `take` is due at once. After that a tick is due one period after the last tick,
    // and a late take restarts the schedule: 350 ms moves the next tick to 450 ms.
    Ticker ticker(t0, 100ms);
    struct Step {
        std::chrono::milliseconds at;
        bool due;
    };
    for (const Step& s : {Step{0ms, true}, Step{0ms, false}, Step{99ms, false}, Step{100ms, true},
                          Step{350ms, true},  // late: no burst of the missed ticks
                          Step{360ms, false}, Step{449ms, false}, Step{450ms, true}, Step{550ms, true}})
        EXPECT_EQ(ticker.take(t0 + s.at), s.due) << s.at.count();
}

// Runs a shell script with a reader on each of its output pipes.
void run_child(Fixture& f, const std::string& script) {
    // stdout is read as session 0 and stderr as session 1, each on its own thread with its own
    // batches.
    auto child = platform::Child::spawn({.program = "/bin/sh", .args = {"-c", script}});
    // The pipe is moved into the capture, and `mutable` lets the lambda move it on into `run`.
    std::thread out([&, pipe = child.take_stdout()]() mutable { f.reader(0).run(std::move(pipe)); });
    std::thread err([&, pipe = child.take_stderr()]() mutable { f.reader(1).run(std::move(pipe)); });
    out.join();
    err.join();
    EXPECT_EQ(child.wait(), 0);
}

TEST(GameLog, ChildOutputReachesTheBufferAndABadPipeLeavesTheOtherAlone) {
    Fixture f;
    // The octal 377 byte stops the stdout reader after `one` and `two`; stderr goes on, and its
    // `e2` without a newline still comes out when the pipe ends.
    run_child(f, R"(printf 'one\ntwo\n'; printf 'x\377\nnever\n'; printf 'e1\n' >&2; sleep 0.15; printf 'e2' >&2)");
    auto lines = f.buffer->snapshot();
    Lines out, err;
    for (auto& l : lines) (l.starts_with("[Fenster 2] ") ? err : out).push_back(l);
    EXPECT_EQ(out, (Lines{"one", "two"}));
    EXPECT_EQ(err, (Lines{"[Fenster 2] e1", "[Fenster 2] e2"}));
    auto [sent, count] = f.sent();
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_GE(count, 2u);  // each pipe sends its own batches
}

TEST(GameLog, AFastWriterGetsAtMostOneEventPerPeriod) {
    Fixture f;
    auto start = std::chrono::steady_clock::now();
    run_child(f, "seq 1 200000");
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto [sent, count] = f.sent();
    // At most one event per 100 ms period, plus room for the first tick and the last send.
    EXPECT_LE(count, static_cast<std::size_t>(elapsed / 100ms) + 2);
    // Lines that came faster than a batch can carry are dropped from the
    // events (never from the buffer's newest 3000); what is sent keeps its
    // order and ends with the last line.
    EXPECT_LE(sent.size(), count * log_buffer_lines);
    EXPECT_EQ(sent.back(), "200000");
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end(),
                               [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }));
    // The buffer keeps the newest 3000 lines: 197001 to 200000.
    EXPECT_EQ(f.buffer->snapshot().front(), "197001");
}

TEST(GameLog, TheLauncherClosingEndsReadingWhileTheGameRuns) {
    Fixture f;
    auto child = platform::Child::spawn({.program = "/bin/sh", .args = {"-c", "echo up; exec sleep 30"}});
    StopSignal shutdown;
    // `run` ticks every 100 ms and also returns once `shutdown` is notified.
    std::thread out([&, pipe = child.take_stdout()]() mutable { f.reader().run(std::move(pipe), 100ms, &shutdown); });
    while (f.buffer->snapshot().empty()) std::this_thread::sleep_for(5ms);
    shutdown.notify();
    out.join();  // returns although the game's pipe is still open
    EXPECT_EQ(f.buffer->snapshot(), Lines{"up"});
    child.kill();
}

TEST(GameLog, ASilentGameSendsNoEvents) {
    Fixture f;
    // A child with no output leads to no events, not even empty batches.
    run_child(f, "sleep 0.25");
    EXPECT_TRUE(f.events.events().empty());
}

}  // namespace
}  // namespace qm::session
