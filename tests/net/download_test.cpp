/*
 * Tests the single-file download path: download_verified fetching over https into a temporary
 * beside the target and renaming it into place, the presence rules of verify_existing_file,
 * retries with a wait schedule the test server records, TargetHold across threads, processes and
 * linked folders, stop signals, and the digest helpers. The Download fixture owns an HttpsServer,
 * a client made from it and a temporary folder. Its fetch turns each outcome into one string so
 * that a case compares a single value. The temporaries helpers watch ".part" files from outside to
 * see how far a transfer has got.
 */
#include "core/net/download.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/platform/process.hpp"
#include "support/error_text.hpp"
#include "support/failing_locks.hpp"
#include "support/https_server.hpp"
#include "support/process_util.hpp"

namespace qm::net {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::Reply;

std::string sha1_of(std::string_view bytes) { return crypto::hex_digest(crypto::Algo::sha1, bytes); }

// The download temporaries in a folder ("<name>.XXXXXX.part").
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& name : test::list_names(dir))
        if (name.ends_with(".part")) out.push_back(name);
    return out;
}

// Whether a temporary in `dir` that is none of `others` holds `size` bytes.
bool temporary_of_size(const fs::path& dir, std::uintmax_t size, const std::vector<std::string>& others = {}) {
    // The folder is listed again on each call, so polling with test::eventually sees temporaries
    // created since the last look.
    for (auto& name : temporaries(dir)) {
        // The error_code overload makes a temporary that vanishes between listing and sizing give
        // the error value (-1 as uintmax_t) instead of throwing, and that value never equals a
        // size asked for here.
        std::error_code ec;
        if (std::find(others.begin(), others.end(), name) == others.end() && fs::file_size(dir / name, ec) == size)
            return true;
    }
    return false;
}

class Download : public ::testing::Test {
protected:
    // Only Error is caught and turned into its chain text, so any other exception fails the test
    // instead of becoming a string.
    std::string fetch(const DownloadJob& job) {
        try {
            download_verified(*client, job);
        } catch (const Error& e) {
            return e.chain();
        }
        return "ok";
    }

    // srv must be declared before client because client is initialised from srv.client(), and
    // members are constructed in declaration order.
    HttpsServer srv;
    HttpClientHandle client = srv.client();
    test::TempDir tmp;
    const std::string body = "the client jar's bytes";
};

// The waits recorded when every attempt of a download fails, each double the one before; a run
// that succeeds records only a prefix of them.
const std::vector<std::chrono::milliseconds> all_waits = {500ms, 1000ms, 2000ms, 4000ms, 8000ms};

TEST_F(Download, NonHttpsIsRefusedAtOnce) {
    // Plain http, an upper-case scheme, a cut-off scheme, the empty string and another scheme are
    // all refused before any request or wait.
    for (std::string url : {"http://127.0.0.1/a", "HTTPS://127.0.0.1/a", "https:/", "", "ftp://x/y"}) {
        EXPECT_EQ(fetch({url, tmp / "a"}), "refusing non-https url: " + url);
    }
    // A control in the link shows as an escape, so the message is whole.
    EXPECT_EQ(fetch({std::string("http://a\0b/\x1b", 12), tmp / "a"}), "refusing non-https url: http://a%00b/%1B");
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_TRUE(srv.retry_waits().empty());
    // No target is created for a refused link.
    EXPECT_FALSE(fs::exists(tmp / "a"));
}

TEST_F(Download, FetchesChecksAndRenames) {
    srv.route("/client.jar", Reply::ok(body));
    // The expected digest is upper-cased to show that the sha1 comparison ignores case.
    std::string upper = sha1_of(body);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The folders above the target do not exist yet, so the download has to create them.
    fs::path target = tmp / "versions" / "1.21" / "client.jar";

    EXPECT_EQ(fetch({srv.url("/client.jar"), target, body.size(), upper}), "ok");
    EXPECT_EQ(test::read_text(target), body);
    // Only the target remains, so the temporary was renamed into place and not left beside it.
    EXPECT_EQ(test::list_names(target.parent_path()), std::vector<std::string>{"client.jar"});
    // Valid now: a second run makes no request.
    EXPECT_EQ(fetch({srv.url("/client.jar"), target, body.size(), sha1_of(body)}), "ok");
    EXPECT_EQ(srv.count("/client.jar"), 1u);
}

// A data folder on a file system without locks (a network mount without a
// lock manager): the download still lands whole and leaves no temporary.
TEST_F(Download, WorksWithoutFileLocks) {
    srv.route("/client.jar", Reply::ok(body));
    // no_locks lives until the end of the test, so the lock failure with ENOLCK covers the whole
    // fetch.
    const test::FailingLocks no_locks(ENOLCK);
    const fs::path target = tmp / "versions" / "client.jar";
    EXPECT_EQ(fetch({srv.url("/client.jar"), target, body.size(), sha1_of(body)}), "ok");
    EXPECT_EQ(test::list_names(target.parent_path()), std::vector<std::string>{"client.jar"});
}

TEST_F(Download, PresenceRules) {
    srv.route("/f", Reply::ok(body));
    test::write_text(tmp / "sized", std::string(body.size(), 'x'));  // right size, wrong bytes
    test::write_text(tmp / "any", "whatever");
    test::write_text(tmp / "hashed", body);
    test::write_text(tmp / "stale", "old");

    EXPECT_TRUE(verify_existing_file({"", tmp / "sized", body.size(), sha1_of(body)}));  // size alone decides
    // With neither size nor sha1 given, the file only has to exist.
    EXPECT_TRUE(verify_existing_file({"", tmp / "any"}));
    EXPECT_TRUE(verify_existing_file({"", tmp / "hashed", std::nullopt, sha1_of(body)}));
    // Without a size, the sha1 decides, and "old" does not match it.
    EXPECT_FALSE(verify_existing_file({"", tmp / "stale", std::nullopt, sha1_of(body)}));
    EXPECT_FALSE(verify_existing_file({"", tmp / "missing"}));
    EXPECT_FALSE(verify_existing_file({"", tmp.path()}));  // a folder is no file
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(verify_existing_file({"", tmp / "pipe", std::nullopt, sha1_of(body)}));  // opening it would block

    // Both files already pass verify_existing_file, so these fetches make no request, as the zero
    // count shows.
    EXPECT_EQ(fetch({srv.url("/f"), tmp / "sized", body.size(), sha1_of(body)}), "ok");
    EXPECT_EQ(fetch({srv.url("/f"), tmp / "any"}), "ok");
    EXPECT_EQ(srv.count("/f"), 0u);
    EXPECT_EQ(fetch({srv.url("/f"), tmp / "new"}), "ok");  // no checks at all: accepted as sent
    EXPECT_EQ(test::read_text(tmp / "new"), body);
}

TEST_F(Download, FailuresAreRetriedAndLeaveTheTargetAlone) {
    srv.route("/short", Reply::ok(body.substr(1)));
    srv.route("/long", Reply::ok(body + "++"));
    // content_length promises the whole body but only 5 bytes come: 22 - 5 = 17 bytes are missing,
    // which is the number in the error below.
    srv.route("/cut", Reply{.body = body.substr(0, 5), .content_length = body.size()});
    srv.route("/missing", Reply::status_only(404));
    srv.route("/ok", Reply::ok(body));
    struct Case {
        std::string path;
        std::optional<std::string> sha1;
        std::string error;
    } cases[] = {
        {"/short", std::nullopt, "size mismatch"},
        {"/long", std::nullopt, "size mismatch"},
        {"/ok", sha1_of(body).substr(1), "sha1 mismatch"},  // wrong length never matches
        {"/ok", sha1_of("other"), "sha1 mismatch"},
        {"/cut", std::nullopt, "error decoding response body: transfer closed with 17 bytes remaining to read"},
        {"/missing", std::nullopt, "HTTP status client error (404 Not Found) for url (" + srv.url("/missing") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A name too long for any temporary beside it shows that nothing is
        // created before the status is known.
        fs::path target = tmp / (c.path == "/missing" ? std::string(246, 'l') + ".jar" : "lib.jar");
        // The target holds "old" before each case and must still hold it after every failure.
        test::write_text(target, "old");
        // The counts are taken before each case because the server keeps them across cases and
        // "/ok" is used twice.
        auto before = srv.count(c.path);
        auto waits = srv.retry_waits().size();

        EXPECT_EQ(fetch({srv.url(c.path), target, body.size(), c.sha1}), "download " + srv.url(c.path) + ": " + c.error);
        EXPECT_EQ(srv.count(c.path) - before, 5u);
        auto all = srv.retry_waits();
        // Only the waits added by this case are compared: five, matching five requests.
        EXPECT_EQ(std::vector(all.begin() + static_cast<long>(waits), all.end()), all_waits);
        EXPECT_EQ(test::read_text(target), "old");
        EXPECT_EQ(temporaries(tmp.path()), std::vector<std::string>{});
    }
}

TEST_F(Download, ARetryThatSucceedsEndsTheAttempts) {
    std::atomic<int> calls{0};
    srv.route("/flaky", [&](const test::Received&) {
        // The first answer is a 503 and the second a short body; only the third passes, so two
        // waits (500 ms and 1000 ms) are recorded.
        switch (++calls) {
            case 1: return Reply::status_only(503);
            case 2: return Reply::ok(body.substr(3));  // short: size mismatch
            default: return Reply::ok(body);
        }
    });
    fs::path target = tmp / "lib.jar";
    EXPECT_EQ(fetch({srv.url("/flaky"), target, body.size(), sha1_of(body)}), "ok");
    EXPECT_EQ(test::read_text(target), body);
    EXPECT_EQ(srv.count("/flaky"), 3u);
    EXPECT_EQ(srv.retry_waits(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
    EXPECT_EQ(temporaries(tmp.path()), std::vector<std::string>{});
}

TEST_F(Download, UnparsableHttpsUrlFailsEveryAttempt) {
    // The space passes the https check but makes the link unparsable, so every attempt fails at
    // send time and the full wait schedule is recorded with no request reaching the server.
    std::string url = "https://exa mple.com/x";
    EXPECT_EQ(fetch({url, tmp / "x"}), "download " + url + ": error sending request for url (" + url + "): invalid URL");
    EXPECT_EQ(srv.retry_waits(), all_waits);
}

TEST_F(Download, ParentThatCannotBeMadeFailsAtOnce) {
    // "file" is a regular file, so making "file/sub" fails with ENOTDIR; this error is not retried
    // and carries no "download <url>:" prefix.
    test::write_text(tmp / "file", "x");
    std::string text = fetch({srv.url("/a"), tmp / "file" / "sub" / "a"});
    EXPECT_EQ(text, "Not a directory (os error 20)");
    EXPECT_TRUE(srv.retry_waits().empty());
}

// An attempt writes a temporary of its own, named after the whole target
// name; the target's leftovers of killed launchers go, a live writer's stays.
TEST_F(Download, EachAttemptWritesATemporaryOfItsOwnAndLeftoversGo) {
    auto gate = std::make_shared<test::Gate>();
    // The server sends 4 bytes and then waits on the gate, so the attempt's temporary stays at 4
    // bytes until gate->open().
    srv.route("/java", Reply{.body = body, .hold = gate, .hold_after = 4});
    const fs::path bin = tmp / "bin";
    fs::create_directories(bin);
    const store::OpenFolder folder(bin);
    // live is a temporary held open by a writer that is still running, created through the same
    // TempSibling naming.
    const store::TempSibling live(folder, "java", ".part", 0644);
    test::write_text(bin / "java.Ab12Cd.part", "left by a killed launcher");
    // The "java.dll." stem belongs to another target, so this file must survive a download of
    // "java".
    test::write_text(bin / "java.dll.Ab12Cd.part", "another target's");

    std::string result;
    std::jthread job([&] { result = fetch({srv.url("/java"), bin / "java", body.size(), sha1_of(body)}); });
    // live is left out so that only the attempt's own temporary can satisfy the 4-byte check.
    ASSERT_TRUE(test::eventually([&] { return temporary_of_size(bin, 4, {live.name()}); }));
    auto names = temporaries(bin);
    // Three names here (live, the java.dll leftover and the attempt's own file) show that the
    // killed launcher's "java.Ab12Cd.part" was already removed.
    ASSERT_EQ(names.size(), 3u) << testing::PrintToString(names);
    for (const auto& known : {live.name(), std::string("java.dll.Ab12Cd.part")})
        names.erase(std::find(names.begin(), names.end(), known));
    // "java." (5) + six characters + ".part" (5) = 16, the "<name>.XXXXXX.part" form.
    EXPECT_TRUE(names[0].starts_with("java.") && names[0].ends_with(".part") && names[0].size() == 16) << names[0];

    gate->open();
    job.join();
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(test::read_text(bin / "java"), body);
    // After success only the other target's leftover and live's file remain; they are sorted to
    // match the order in which temporaries lists names.
    std::vector<std::string> left{"java.dll.Ab12Cd.part", live.name()};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(temporaries(bin), left);
}

// Two launcher processes fetch one file at once, the second one by the same
// path or through a link to the folder: the first gets half of the bytes,
// then the second starts writing, then the first goes on. Each must answer
// success only with the whole file in place.
TEST_F(Download, TwoProcessesOnOneFolderNeverLeaveACutFile) {
    std::string big(256 * 1024, '\0');
    // i * 7919 % 251 lies in 0..250, so the +1 leaves no byte zero.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251 + 1);
    // half is 131072 bytes, where the first transfer pauses; the second pauses after 1000.
    const std::size_t half = big.size() / 2, second_bytes = 1000;
    // The helper runs download_verified in a separate process, given the CA file, URL, target,
    // size and sha1.
    const fs::path helper = fs::path(QM_HELPERS_DIR) / "qm_download_helper";

    for (bool via_link : {false, true}) {
        SCOPED_TRACE(via_link ? "through a link" : "same path");
        const fs::path root = tmp / (via_link ? "linked" : "plain");
        const fs::path dir = root / "versions" / "1.21";
        fs::create_directories(dir);
        fs::path second_folder = dir;
        if (via_link) {
            // The link to root lets the second process reach the same folder by a different path.
            fs::create_directory_symlink(root, tmp / "link");
            second_folder = tmp / "link" / "versions" / "1.21";
        }
        auto first_gate = std::make_shared<test::Gate>(), second_gate = std::make_shared<test::Gate>();
        const std::string path = via_link ? "/linked.jar" : "/plain.jar";
        std::atomic<int> requests{0};
        srv.route(path, [&](const test::Received&) {
            // Only the first request pauses at half; every later one pauses after second_bytes.
            if (++requests == 1) return Reply{.body = big, .hold = first_gate, .hold_after = half};
            return Reply{.body = big, .hold = second_gate, .hold_after = second_bytes};
        });
        auto start = [&](const fs::path& folder) {
            return platform::Child::spawn({.program = helper,
                                           .args = {srv.ca_file().string(), srv.url(path), (folder / "client.jar").string(),
                                                    std::to_string(big.size()), sha1_of(big)},
                                           .err = platform::Output::Inherit});
        };
        // Collects the child's standard output until it ends; standard error goes to the test's
        // own.
        auto answer = [](platform::Child& child) {
            std::string out;
            child.read_output([&](platform::Stream, std::string_view data) { out += data; });
            return out;
        };

        auto first = start(dir);
        // The second process starts only once the first has written half into its temporary.
        ASSERT_TRUE(test::eventually([&] { return temporary_of_size(dir, half); }));
        auto second = start(second_folder);
        // Both transfers are now paused part-way, and the first resumes only after the second has
        // started writing.
        ASSERT_TRUE(test::eventually([&] { return temporary_of_size(dir, second_bytes); }));
        first_gate->open();
        EXPECT_EQ(answer(first), "ok\n");
        EXPECT_TRUE(test::read_text(dir / "client.jar") == big) << "the first answered success on a cut file";
        second_gate->open();
        EXPECT_EQ(answer(second), "ok\n");
        EXPECT_TRUE(test::read_text(dir / "client.jar") == big);
        // No temporary of either process is left behind.
        EXPECT_EQ(test::list_names(dir), std::vector<std::string>{"client.jar"});
    }
}

// One target, however its folder is reached, is held by one job at a time.
TEST(TargetHold, TwoPathsToOneFileAreOneTarget) {
    test::TempDir tmp;
    fs::create_directories(tmp / "data" / "versions");
    fs::create_directory_symlink(tmp / "data", tmp / "link");
    const store::OpenFolder versions(tmp / "data" / "versions");
    // No stop signal is passed because nothing holds the target yet, which waited() confirms.
    const TargetHold first(versions, "client.jar", nullptr);
    EXPECT_FALSE(first.waited());

    StopSignal stop;
    stop.notify();  // a hold that has to wait gives up at once
    struct Case {
        fs::path folder;
        const char* name;
        bool held;
    } cases[] = {
        {tmp / "link" / "versions", "client.jar", true},
        {tmp / "data" / "versions" / ".." / "versions", "client.jar", true},
        {tmp / "link" / "versions", "client.json", false},
        {tmp / "data", "client.jar", false},
    };
    for (const auto& c : cases) {
        const store::OpenFolder folder(c.folder);
        // Each hold is released at the end of its lambda, so the cases do not affect one another.
        std::string error = test::error_of([&] { TargetHold hold(folder, c.name, &stop); });
        EXPECT_EQ(error, c.held ? "cancelled" : "no error") << c.folder << " " << c.name;
    }
}

TEST_F(Download, OneTargetIsFetchedByOneJobAtATime) {
    // Slow answers keep both jobs of each target in flight together.
    std::string java(300'000, 'j'), dll(200'000, 'd');
    // The 150 ms delay keeps both jobs for a target in flight together.
    srv.route("/java", Reply{.body = java, .delay = 150ms});
    srv.route("/java.dll", Reply{.body = dll, .delay = 150ms});
    fs::path bin = tmp / "bin";
    DownloadJob jobs[] = {{srv.url("/java"), bin / "java", java.size(), sha1_of(java)},
                          {srv.url("/java.dll"), bin / "java.dll", dll.size(), sha1_of(dll)}};
    std::vector<std::string> results(4);
    {
        std::vector<std::jthread> threads;
        // i % 2 gives two threads per target.
        for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = fetch(jobs[i % 2]); });
    }
    EXPECT_EQ(results, std::vector<std::string>(4, "ok"));
    EXPECT_EQ(test::read_text(bin / "java"), java);
    EXPECT_EQ(test::read_text(bin / "java.dll"), dll);
    EXPECT_EQ(srv.count("/java"), 1u);  // the second job waited, then found the file valid
    EXPECT_EQ(srv.count("/java.dll"), 1u);
}

TEST_F(Download, StopEndsTheTransferAndTheWaits) {
    srv.route("/slow", Reply{.body = body, .delay = 20s});
    srv.route("/missing", Reply::status_only(404));
    // This client really sleeps between attempts (15.5 s in all for /missing).
    auto options = srv.client_options();
    // Without the recording hook, retry waits are real sleeps, so a stop must cut one short.
    options.retry_wait = nullptr;
    HttpClient sleeping(options);
    for (std::string path : {"/slow", "/missing"}) {
        SCOPED_TRACE(path);
        StopSignal stop;
        // Stops once the request is in: inside the transfer for /slow, inside
        // the wait after the first 404 for /missing.
        std::jthread stopper([&] {
            // Polls for up to 1000 × 5 ms for the request to arrive, then waits 100 ms more so the
            // stop lands inside the transfer or the first wait.
            for (int i = 0; i < 1000 && srv.count(path) == 0; ++i) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(100ms);
            stop.notify();
        });
        auto start = std::chrono::steady_clock::now();
        try {
            download_verified(sleeping, {srv.url(path), tmp / "s"}, &stop);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.chain(), "download " + srv.url(path) + ": cancelled");
        }
        // Well under both the 20 s delay and the 15.5 s of waits, so the stop ended them early.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // A cancelled download leaves no temporary.
        EXPECT_EQ(temporaries(tmp.path()), std::vector<std::string>{});
    }
}

TEST(Digest, HexAndFiles) {
    const std::uint8_t bytes[] = {0x00, 0xab};
    // Each byte gives two lower-case hex digits, with a leading zero kept; empty input gives an
    // empty string.
    EXPECT_EQ(digest_hex(bytes), "00ab");
    EXPECT_EQ(digest_hex({}), "");
    test::TempDir tmp;
    test::write_text(tmp / "f", "abc");
    EXPECT_EQ(sha1_file(tmp / "f"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A file that cannot be read throws Error and does not return a digest.
    EXPECT_THROW(sha1_file(tmp / "none"), Error);
}

}  // namespace
}  // namespace qm::net
