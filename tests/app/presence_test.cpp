#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/discord/ipc.hpp"
#include "app/discord/presence.hpp"
#include "support/env_var.hpp"
#include "support/recording_shell.hpp"

namespace qm::app {
namespace {

using namespace std::chrono_literals;
using test::EnvVar;

constexpr const char* app_id = "123456789012345678";

// A stand-in for the Discord client: listens on "discord-ipc-N" in `dir`,
// takes one connection at a time, records every frame it receives and
// answers the handshake with "READY" (after `ready_delay`, when set).
class FakeDiscord {
public:
    struct Frame {
        int conn;  // 1 for the first connection, ...
        std::uint32_t op;
        std::string payload;
        nlohmann::json json() const { return nlohmann::json::parse(payload); }
    };

    FakeDiscord(const fs::path& dir, int index) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir / ("discord-ipc-" + std::to_string(index))).string();
        std::strcpy(addr.sun_path, path.c_str());
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        EXPECT_EQ(::listen(listen_fd_, 4), 0);
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() {
        ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    std::atomic<int> ready_delay_ms{0};

    // Waits until `n` frames were received; then all of them.
    std::vector<Frame> frames(std::size_t n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
        return frames_;
    }
    // Waits until the frames received so far satisfy `done`; then all of them.
    template <class F>
    std::vector<Frame> frames_until(F&& done, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return !frames_.empty() && done(frames_); });
        return frames_;
    }
    // Waits until connection number `n` has been closed by the launcher.
    bool closed(int n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_ >= n; });
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return conns_;
    }
    // Sends raw bytes on the open connection.
    void send_raw(const std::string& bytes) { ASSERT_TRUE(try_send(bytes)); }
    void send(std::uint32_t op, const std::string& payload) { send_raw(frame_bytes(op, payload.size()) + payload); }
    static std::string frame_bytes(std::uint32_t op, std::size_t length) {
        std::string h(8, '\0');
        for (int i = 0; i < 4; ++i) {
            h[i] = static_cast<char>(op >> (8 * i));
            h[4 + i] = static_cast<char>(length >> (8 * i));
        }
        return h;
    }
    // How many frames were received so far: a mark for barrier().
    std::size_t mark() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Sends a ping and waits for its pong: every frame the launcher sent
    // before answering is then recorded. Answers the frames from `since` (a
    // mark taken before the change they follow) up to the pong.
    std::vector<Frame> barrier(const std::string& token, std::size_t since) {
        const std::string payload = "\"" + token + "\"";
        const std::size_t before = since;
        send(3, payload);
        auto pong = [&] {
            for (std::size_t i = before; i < frames_.size(); ++i)
                if (frames_[i].op == 4 && frames_[i].payload == payload) return i;
            return std::size_t{0};
        };
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return pong() != 0; })) {
            ADD_FAILURE() << "no pong for " << token;
            return {};
        }
        return {frames_.begin() + before, frames_.begin() + pong()};
    }

private:
    bool try_send(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        return conn_fd_ >= 0 &&
               ::send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    bool read_exact(int fd, char* p, std::size_t n) {
        while (n > 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents) return false;
            ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents) return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            int conn;
            {
                std::lock_guard lock(mutex_);
                conn_fd_ = fd;
                conn = ++conns_;
            }
            bool ready_sent = false;
            for (;;) {
                char head[8];
                if (!read_exact(fd, head, 8)) break;
                std::uint32_t op = 0, len = 0;
                for (int i = 3; i >= 0; --i) {
                    op = (op << 8) | static_cast<unsigned char>(head[i]);
                    len = (len << 8) | static_cast<unsigned char>(head[4 + i]);
                }
                std::string payload(len, '\0');
                if (!read_exact(fd, payload.data(), len)) break;
                {
                    std::lock_guard lock(mutex_);
                    frames_.push_back({conn, op, payload});
                }
                changed_.notify_all();
                if (op == 0 && !ready_sent) {
                    ready_sent = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(ready_delay_ms.load()));
                    const std::string ready = R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})";
                    try_send(frame_bytes(1, ready.size()) + ready);  // the launcher may have given up
                }
            }
            {
                std::lock_guard lock(mutex_);
                conn_fd_ = -1;
                ++closed_;
            }
            ::close(fd);
            changed_.notify_all();
        }
    }

    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    int conn_fd_ = -1;
    int conns_ = 0;
    int closed_ = 0;
};

store::Settings presence_settings(bool on, std::string id = app_id) {
    store::Settings s = store::default_settings();
    s.discord_presence = on;
    s.discord_application_id = std::move(id);
    return s;
}

std::string activity(const char* details, int nonce) {
    std::string a = details ? std::string(R"({"details":")") + details + R"(","type":0})" : "null";
    return R"({"args":{"activity":)" + a + R"(,"pid":)" + std::to_string(::getpid()) +
           R"(},"cmd":"SET_ACTIVITY","nonce":")" + std::to_string(nonce) + "\"}";
}

// The task on its own thread with short waits, against a fake client.
class PresenceTest : public ::testing::Test {
protected:
    PresenceTest() {
        // Index 0 is a socket nobody listens on any more; 1 and 2 do not exist.
        FakeDiscord gone(dir.path(), 0);
    }
    ~PresenceTest() override { stop(); }

    void start() {
        task = std::thread([this] { discord_presence_task(presence, timing); });
    }
    void stop() {
        presence.close();
        if (task.joinable()) task.join();
    }

    test::TempDir dir;
    EnvVar runtime_dir{"XDG_RUNTIME_DIR", dir.path().string()};
    // The fake answers at once; a "READY" is only late where a test makes it so.
    PresenceTiming timing{.backoff = 300ms, .ready_limit = 30s, .write_limit = 3s};
    PresenceWatch presence;
    std::thread task;
};

TEST_F(PresenceTest, FollowsGamesAndSendsOnlyChangesOfTheActivity) {
    FakeDiscord discord(dir.path(), 3);
    start();
    presence_apply_settings(presence, presence_settings(true));
    auto f = discord.frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].op, 0u);
    EXPECT_EQ(f[0].payload, std::string(R"({"client_id":")") + app_id + R"(","v":1})");
    EXPECT_EQ(f[1].op, 1u);
    EXPECT_EQ(f[1].payload, activity("Im Launcher", 1));

    auto mark = discord.mark();
    presence_set_playing(presence, "a", true);
    auto sent = discord.barrier("p1", mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, activity("Spielt Minecraft", 2));

    // A second game, the first one ending, the same settings again: nothing to send.
    mark = discord.mark();
    presence_set_playing(presence, "b", true);
    presence_set_playing(presence, "a", false);
    presence_apply_settings(presence, presence_settings(true));
    discord.send(1, R"({"cmd":"SET_ACTIVITY","evt":null,"nonce":"2"})");
    EXPECT_TRUE(discord.barrier("p2", mark).empty());

    mark = discord.mark();
    presence_set_playing(presence, "b", false);
    sent = discord.barrier(std::string(2000, 'x'), mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, activity("Im Launcher", 3));

    // The launcher closing clears the activity and ends the task.
    stop();
    f = discord.frames(8);
    EXPECT_EQ(f.back().payload, activity(nullptr, 4));
    EXPECT_TRUE(discord.closed(1));
    EXPECT_EQ(discord.connections(), 1);
}

// A connection that should not be made would come before the next one that
// should: each check waits for that next one.
TEST_F(PresenceTest, OffOrAnInvalidIdOpensNoSocketAndTurningOffClears) {
    FakeDiscord discord(dir.path(), 1);
    start();
    presence_apply_settings(presence, presence_settings(true, "1234567890123456"));
    EXPECT_FALSE(presence.get().enabled);
    presence_apply_settings(presence, presence_settings(false));

    presence_apply_settings(presence, presence_settings(true));
    auto f = discord.frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].conn, 1) << "no socket while off or with an invalid id";
    EXPECT_EQ(f[0].payload, std::string(R"({"client_id":")") + app_id + R"(","v":1})");
    presence_apply_settings(presence, presence_settings(false));
    f = discord.frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].payload, activity(nullptr, 2));
    EXPECT_TRUE(discord.closed(1));

    // A reconnect while off would come one backoff after the close: give it
    // that time, then turn presence on and look at the next connection.
    std::this_thread::sleep_for(timing.backoff * 2);
    presence_apply_settings(presence, presence_settings(true));
    f = discord.frames(5);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[3].conn, 2) << "no reconnect while off";
    EXPECT_EQ(f[3].op, 0u);
    EXPECT_EQ(f[4].payload, activity("Im Launcher", 1));
}

TEST_F(PresenceTest, FaultsDropTheConnectionAndANewOneStartsAgain) {
    FakeDiscord discord(dir.path(), 2);
    struct Case {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"error event", [&] { discord.send(1, R"({"evt":"ERROR","data":{"code":4000}})"); }},
        {"oversized frame", [&] { discord.send_raw(FakeDiscord::frame_bytes(1, discord_max_payload + 1)); }},
        {"unknown opcode", [&] { discord.send(7, "{}"); }},
        {"not json", [&] { discord.send(1, "{"); }},
    };
    start();
    presence_apply_settings(presence, presence_settings(true));
    ASSERT_EQ(discord.frames(2).size(), 2u);
    // The largest payload allowed is read and changes nothing.
    std::string big = R"({"evt":"X","pad":")";
    big += std::string(discord_max_payload - big.size() - 2, 'p') + "\"}";
    const auto mark = discord.mark();
    discord.send(1, big);
    EXPECT_TRUE(discord.barrier("big", mark).empty());

    int conn = 1;
    for (const auto& c : cases) {
        const std::size_t before = discord.mark();
        // The launcher drops the connection after the fault arrives, and only then waits.
        const auto faulted = std::chrono::steady_clock::now();
        c.fault();
        ASSERT_TRUE(discord.closed(conn)) << c.name;
        // The next attempt follows the backoff and starts its nonces at 1.
        auto f = discord.frames(before + 2);
        ASSERT_EQ(f.size(), before + 2) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - faulted, timing.backoff) << c.name;
        EXPECT_EQ(f.back().conn, conn + 1) << c.name;
        EXPECT_EQ(f.back().payload, activity("Im Launcher", 1)) << c.name;
        ++conn;
    }
}

TEST_F(PresenceTest, AReadyThatComesTooLateIsDropped) {
    FakeDiscord discord(dir.path(), 4);
    timing.ready_limit = 300ms;
    discord.ready_delay_ms = static_cast<int>((timing.ready_limit + 200ms).count());
    start();
    presence_apply_settings(presence, presence_settings(true));
    ASSERT_TRUE(discord.closed(1));
    auto f = discord.frames(1);
    ASSERT_EQ(f.size(), 1u) << "only the handshake";
    discord.ready_delay_ms = 0;
    // A later connection (the next, unless it met the old delay too) gets its activity.
    f = discord.frames_until([](const auto& all) { return all.back().op == 1; });
    ASSERT_EQ(f.back().op, 1u);
    EXPECT_GT(f.back().conn, 1);
    EXPECT_EQ(f[f.size() - 2].op, 0u);
    EXPECT_EQ(f.back().payload, activity("Im Launcher", 1));
}

// The App starts the task and its shutdown ends it without waiting.
class PresenceAppTest : public test::AppTest {
protected:
    test::TempDir run_dir;
    EnvVar runtime_dir{"XDG_RUNTIME_DIR", run_dir.path().string()};
};

TEST_F(PresenceAppTest, TheAppStartsAndEndsThePresence) {
    FakeDiscord discord(run_dir.path(), 0);
    test::write_text(root() / "settings.json",
                     std::string(R"({"setup_done":true,"discord_presence":true,"discord_application_id":")") +
                         app_id + "\"}");
    start();
    auto f = discord.frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].payload, activity("Im Launcher", 1));
    const auto t0 = std::chrono::steady_clock::now();
    destroy_app();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    f = discord.frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].payload, activity(nullptr, 2));
}

TEST_F(PresenceAppTest, ARuntimeShutDownAloneEndsThePresence) {
    FakeDiscord discord(run_dir.path(), 0);
    test::write_text(root() / "settings.json",
                     std::string(R"({"discord_presence":true,"discord_application_id":")") + app_id + "\"}");
    start();
    ASSERT_EQ(discord.frames(2).size(), 2u);
    app().runtime.shut_down();  // returns only once every task has ended
    EXPECT_TRUE(app().presence.closed());
    auto f = discord.frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].payload, activity(nullptr, 2));
}

}  // namespace
}  // namespace qm::app
