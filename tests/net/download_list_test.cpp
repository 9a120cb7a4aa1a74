#include "core/net/download_list.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "support/event_recorder.hpp"
#include "support/https_server.hpp"
#include "support/process_util.hpp"

namespace qm::net {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::Reply;

std::string ev(std::string_view stage, int done, int total) {
    return R"({"stage":")" + std::string(stage) + R"(","done":)" + std::to_string(done) + R"(,"total":)" +
           std::to_string(total) + "}";
}

// The throttle's clock, moved by hand (the list's own thread reads it too).
struct ManualClock {
    std::chrono::steady_clock::time_point now() const {
        std::lock_guard lock(mutex);
        return at;
    }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex);
        at += d;
    }

private:
    mutable std::mutex mutex;
    std::chrono::steady_clock::time_point at{};
};

class DownloadList : public ::testing::Test {
protected:
    DownloadList() {
        progress_throttle().reset();
        progress_throttle().set_clock([this] { return clock.now(); });
    }
    ~DownloadList() override {
        progress_throttle().set_clock([] { return std::chrono::steady_clock::now(); });
        progress_throttle().reset();
    }

    // n jobs for "/f0".."/f{n-1}", served with their index as content.
    std::vector<DownloadJob> jobs(int n, std::string_view prefix = "f") {
        std::vector<DownloadJob> out;
        for (int i = 0; i < n; ++i) {
            std::string name = std::string(prefix) + std::to_string(i);
            std::string content = "content of " + name;
            srv.route("/" + name, Reply::ok(content));
            out.push_back({srv.url("/" + name), tmp / "objects" / name, content.size(),
                           crypto::hex_digest(crypto::Algo::sha1, content)});
        }
        return out;
    }

    std::string run(std::vector<DownloadJob> list, unsigned parallel, std::string_view stage = "assets") {
        try {
            download_list(events, *client, stage, std::move(list), parallel);
        } catch (const Error& e) {
            return e.chain();
        }
        return "ok";
    }

    ManualClock clock;
    HttpsServer srv;
    HttpClientHandle client = srv.client();
    test::TempDir tmp;
    test::EventRecorder events;
};

TEST_F(DownloadList, NothingToFetchSendsTwoEventsAndNoRequest) {
    EXPECT_EQ(run({}, 4), "ok");
    auto list = jobs(3);
    for (auto& j : list) test::write_text(j.path, std::string(*j.size, '?'));
    clock.advance(1s);
    EXPECT_EQ(run(list, 4, "libraries"), "ok");
    EXPECT_EQ(events.progress(),
              (std::vector{ev("assets", 0, 0), ev("assets", 0, 0), ev("libraries", 0, 3), ev("libraries", 3, 3)}));
    EXPECT_TRUE(srv.requests().empty());
}

TEST_F(DownloadList, FetchesTheMissingAndThrottlesIntermediateEvents) {
    auto list = jobs(10);
    for (int i : {2, 5, 7}) test::write_text(list[i].path, "content of f" + std::to_string(i));
    clock.advance(1s);
    // The clock stands still: every intermediate event comes within 100 ms of the first.
    EXPECT_EQ(run(list, 3), "ok");
    EXPECT_EQ(events.progress(), (std::vector{ev("assets", 0, 10), ev("assets", 10, 10)}));
    EXPECT_EQ(srv.requests().size(), 7u);
    for (auto& j : list) EXPECT_EQ(test::read_text(j.path), "content of " + j.path.filename().string());

    // With 100 ms between events each one goes out.
    for (auto& j : list) fs::remove(j.path);
    test::write_text(list[0].path, "content of f0");
    progress_throttle().set_clock([this] {
        clock.advance(100ms);
        return clock.now();
    });
    EXPECT_EQ(run(list, 1), "ok");
    auto sent = events.progress();
    std::vector<std::string> expected;
    for (int d : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) expected.push_back(ev("assets", d, 10));
    EXPECT_EQ(std::vector(sent.begin() + 2, sent.end()), expected);
}

TEST_F(DownloadList, StalledListSendsTheLastDroppedCountOnceTheWindowPasses) {
    auto list = jobs(10);
    auto gate = std::make_shared<test::Gate>();
    srv.route("/f3", [gate](const test::Received&) { return gate->pass(Reply::ok("content of f3")); });
    clock.advance(1s);
    std::string result;
    std::jthread runner([&] { result = run(list, 1); });
    // Three files done within the window of the first event, the fourth held:
    // the count of three was dropped and nothing newer comes while it stalls.
    gate->wait_reached();
    EXPECT_EQ(events.progress(), (std::vector{ev("assets", 0, 10), ev("assets", 0, 10)}));
    clock.advance(100ms);
    EXPECT_TRUE(test::eventually([&] { return events.progress().back() == ev("assets", 3, 10); }));
    gate->open();
    runner.join();
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(events.progress(),
              (std::vector{ev("assets", 0, 10), ev("assets", 0, 10), ev("assets", 3, 10), ev("assets", 10, 10)}));
}

TEST_F(DownloadList, FilesTheCallerFoundCountAsPresent) {
    // Five files the caller found without making jobs, two jobs still to fetch.
    download_list(events, *client, "assets", jobs(2), 2, nullptr, 5);
    EXPECT_EQ(events.progress(), (std::vector{ev("assets", 0, 7), ev("assets", 7, 7)}));
    EXPECT_EQ(srv.requests().size(), 2u);
}

TEST_F(DownloadList, LongListIsCheckedOnSeveralThreadsAndFetchesTheMissingInOrder) {
    // Long enough to spread the checks; one download at a time shows the order.
    auto list = jobs(600);
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string content = "content of f" + std::to_string(i);
        if (i % 50 == 7) list[i].size.reset();  // checked by hashing
        if (i % 100 == 7) content[0] = 'C';    // so found wrong
        if (i % 3 != 0) test::write_text(list[i].path, content);
        if (i % 3 == 0 || i % 100 == 7) missing.push_back("/f" + std::to_string(i));
    }
    clock.advance(1s);
    EXPECT_EQ(run(list, 1), "ok");
    std::vector<std::string> fetched;
    for (const auto& r : srv.requests()) fetched.push_back(r.path);
    EXPECT_EQ(fetched, missing);
    EXPECT_EQ(events.progress().back(), ev("assets", 600, 600));
}

TEST_F(DownloadList, ParallelismBoundsTheTransfersInFlight) {
    std::mutex m;
    std::condition_variable cv;
    int in_flight = 0, peak = 0, want = 3;
    srv.fallback([&](const test::Received&) {
        std::unique_lock lock(m);
        peak = std::max(peak, ++in_flight);
        cv.notify_all();
        // Hold the first requests until the expected number are in flight together
        // (bounded, so a slow machine fails the check rather than hangs).
        cv.wait_for(lock, 2s, [&] { return peak >= want; });
        lock.unlock();
        std::this_thread::sleep_for(20ms);  // room for one too many to show up
        lock.lock();
        --in_flight;
        return Reply::ok("x");
    });
    auto list = [&](std::string_view prefix) {
        std::vector<DownloadJob> out;
        for (int i = 0; i < 9; ++i) {
            std::string name = std::string(prefix) + std::to_string(i);
            out.push_back({srv.url("/" + name), tmp / name, 1, std::nullopt});
        }
        return out;
    };
    auto peak_now = [&] {
        std::lock_guard lock(m);
        return peak;
    };
    EXPECT_EQ(run(list("a"), 3), "ok");
    EXPECT_EQ(peak_now(), 3);
    EXPECT_LE(srv.connections(), 3u);  // connections are reused across jobs
    {
        std::lock_guard lock(m);
        peak = 0;
        want = 1;
    }
    EXPECT_EQ(run(list("b"), 0), "ok");
    EXPECT_EQ(peak_now(), 1);
}

TEST_F(DownloadList, FirstFailureStopsTheList) {
    auto list = jobs(6);
    srv.route("/f0", Reply::status_only(404));
    EXPECT_EQ(run(list, 1), "download " + srv.url("/f0") + ": HTTP status client error (404 Not Found) for url (" +
                                srv.url("/f0") + ")");
    EXPECT_EQ(srv.requests().size(), 5u);  // five attempts of f0, nothing after it
    for (const auto& e : events.progress()) EXPECT_NE(e, ev("assets", 6, 6));

    // With slow neighbours in flight, the failure drops them at once.
    auto more = jobs(4, "g");
    srv.route("/g0", Reply::status_only(500));
    for (int i = 1; i < 4; ++i) srv.route("/g" + std::to_string(i), Reply{.body = "late", .delay = 20s});
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(more, 4).starts_with("download " + srv.url("/g0") + ": HTTP status server error (500"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(fs::exists(more[i].path));
}

TEST_F(DownloadList, TwoListsForOneTargetEndWithTheRightBytes) {
    std::string big(2'000'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    srv.route("/big", Reply{.body = big, .delay = 50ms});
    DownloadJob job{srv.url("/big"), tmp / "big.jar", big.size(), crypto::hex_digest(crypto::Algo::sha1, big)};
    std::string a, b;
    {
        std::jthread one([&] { a = run({job}, 2, "libraries"); });
        std::jthread two([&] { b = run({job}, 2, "pack"); });
    }
    EXPECT_EQ(a, "ok");
    EXPECT_EQ(b, "ok");
    EXPECT_EQ(test::read_text(job.path), big);
    EXPECT_EQ(test::list_names(tmp.path()), std::vector<std::string>{"big.jar"});
}

TEST_F(DownloadList, StopCancelsTheList) {
    auto list = jobs(2);
    srv.route("/f1", Reply{.body = "late", .delay = 20s});
    StopSignal stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.notify();
    });
    try {
        download_list(events, *client, "pack", list, 2, &stop);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.chain(), "cancelled");
    }
}

TEST_F(DownloadList, ThrottleIsSharedByEveryStage) {
    test::EventRecorder& out = events;
    // The very first call of the process: an intermediate report is dropped.
    emit_progress(out, "java", 1, 5);
    clock.advance(50ms);
    emit_progress(out, "assets", 0, 10);   // first of a list: always sent
    clock.advance(60ms);
    emit_progress(out, "java", 2, 5);      // 60 ms after the assets event: dropped
    clock.advance(40ms);
    emit_progress(out, "java", 3, 5);      // 100 ms: sent
    clock.advance(99ms);
    emit_progress(out, "assets", 4, 10);   // 99 ms after the java one: dropped
    emit_progress(out, "assets", 10, 10);  // last of a list: always sent
    clock.advance(100ms);
    emit_progress(out, "java", 4, 5);
    EXPECT_EQ(out.progress(),
              (std::vector{ev("assets", 0, 10), ev("java", 3, 5), ev("assets", 10, 10), ev("java", 4, 5)}));
}

TEST(PendingJobs, KeepsTheMissingInOrder) {
    std::vector<std::pair<DownloadJob, bool>> checked = {
        {{"https://a/1", "1"}, false}, {{"https://a/2", "2"}, true}, {{"https://a/3", "3"}, false}};
    auto pending = pending_download_jobs(checked);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].url, "https://a/1");
    EXPECT_EQ(pending[1].url, "https://a/3");
}

}  // namespace
}  // namespace qm::net
