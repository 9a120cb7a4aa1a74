// The Discord presence task: one connection at a time, driven by changes of
// the watched presence state and by the frames the client sends.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/discord/ipc.hpp"
#include "app/discord/presence.hpp"
#include "core/error.hpp"

namespace qm::app {
namespace {

using Clock = std::chrono::steady_clock;

// Turns changes of the watched value into readiness of an eventfd, so one
// poll() waits for a change and for the socket together. Its thread ends when
// the value is closed.
class ChangeBell {
public:
    explicit ChangeBell(PresenceWatch& watch) : watch_(watch), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw os_error("eventfd", errno);
        std::uint64_t seen = watch_.version();
        thread_ = std::thread([this, seen]() mutable {
            while (!watch_.closed())
                if (watch_.wait_for_change(seen, std::chrono::hours(1))) ring();
            ring();
        });
    }
    // Waits for the value to be closed: the task returns only then, and an
    // error leaving it keeps its thread until then.
    ~ChangeBell() {
        thread_.join();
        ::close(fd_);
    }
    ChangeBell(const ChangeBell&) = delete;
    ChangeBell& operator=(const ChangeBell&) = delete;

    int fd() const { return fd_; }
    void drain() const {
        std::uint64_t n;
        while (::read(fd_, &n, sizeof n) > 0) {
        }
    }

private:
    void ring() const {
        std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    PresenceWatch& watch_;
    int fd_;
    std::thread thread_;
};

enum class Wake { change, readable, timeout };
enum class Next { back_off, end };

// Activity kinds: in the launcher, playing, none.
constexpr int kind_launcher = 0, kind_playing = 1, kind_none = 2;

class PresenceTask {
public:
    PresenceTask(PresenceWatch& watch, const PresenceTiming& timing) : watch_(watch), timing_(timing), bell_(watch) {}

    void run() {
        for (;;) {
            // Idle: wait for presence to be on.
            Presence p = take();
            if (!p.enabled) {
                if (watch_.closed()) return;
                wait(nullptr, std::nullopt);
                continue;
            }
            conn_id_ = p.app_id;
            if (changed()) {
                if (watch_.closed()) return;
                continue;
            }
            Next next = Next::back_off;
            if (auto conn = discord_connect()) {
                DiscordFrameReader reader;
                if (handshake(*conn, reader)) next = connected(*conn, reader);
            }
            if (next == Next::end || !back_off()) return;
        }
    }

private:
    Presence take() {
        auto [value, version] = watch_.snapshot();
        seen_ = version;
        return value;
    }
    bool changed() const { return watch_.version() != seen_ || watch_.closed(); }

    // Waits for a change of the value, data on `conn` (when given) or the deadline.
    Wake wait(const DiscordConnection* conn, std::optional<Clock::time_point> deadline) {
        for (;;) {
            if (changed()) return Wake::change;
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0) return Wake::timeout;
                timeout = static_cast<int>(left.count());
            }
            pollfd fds[2] = {{bell_.fd(), POLLIN, 0}, {conn ? conn->fd() : -1, POLLIN, 0}};
            int n = ::poll(fds, conn ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR) throw os_error("poll", errno);
            if (n <= 0) continue;  // interrupted, or the deadline (seen above)
            if (fds[0].revents) bell_.drain();
            // A change that came with data is taken first: the data waits in the socket.
            if (changed()) return Wake::change;
            if (conn && fds[1].revents) return Wake::readable;
        }
    }

    // Handshake and the client's "READY" within the limit.
    bool handshake(const DiscordConnection& conn, DiscordFrameReader& reader) {
        try {
            discord_write_frame(conn, DiscordOp::handshake, discord_handshake(conn_id_), timing_.write_limit);
            const auto deadline = Clock::now() + timing_.ready_limit;
            for (;;) {
                if (wait(&conn, deadline) != Wake::readable) return false;
                auto frame = reader.read(conn);
                if (!frame) continue;
                if (frame->opcode != static_cast<std::uint32_t>(DiscordOp::frame) ||
                    discord_event(frame->payload) != "READY")
                    return false;
                nonce_ = 0;
                last_kind_ = kind_none;
                return true;
            }
        } catch (const Error&) {
            return false;  // any fault of the connection means trying again later
        }
    }

    void send_activity(const DiscordConnection& conn, int kind) {
        discord_write_frame(conn, DiscordOp::frame, discord_set_activity(kind, ++nonce_), timing_.write_limit);
    }

    Next connected(const DiscordConnection& conn, DiscordFrameReader& reader) {
        try {
            for (;;) {
                // Update: send the activity when its kind changed (always once per connection).
                Presence p = take();
                const bool active = p.enabled && p.app_id == conn_id_;
                const int kind = !active ? kind_none : p.playing.empty() ? kind_launcher : kind_playing;
                if (kind != last_kind_ || nonce_ == 0) {
                    send_activity(conn, kind);
                    last_kind_ = kind;
                }
                if (!active) return Next::back_off;
                if (!follow(conn, reader)) return Next::back_off;
                if (watch_.closed()) {
                    try {
                        send_activity(conn, kind_none);
                    } catch (const Error&) {
                        // The launcher is closing; the client drops the activity with the connection anyway.
                    }
                    return Next::end;
                }
            }
        } catch (const Error&) {
            return Next::back_off;
        }
    }

    // Waits for the next reason to update: a change, a pong, an answered ping or
    // an event other than "ERROR". False when the connection is to be dropped.
    bool follow(const DiscordConnection& conn, DiscordFrameReader& reader) {
        for (;;) {
            if (wait(&conn, std::nullopt) == Wake::change) return true;
            auto frame = reader.read(conn);
            if (!frame) continue;
            switch (static_cast<DiscordOp>(frame->opcode)) {
            case DiscordOp::pong:
                return true;
            case DiscordOp::ping:
                discord_write_frame(conn, DiscordOp::pong, frame->payload, timing_.write_limit);
                return true;
            case DiscordOp::frame:
                return discord_event(frame->payload) != "ERROR";
            default:
                return false;
            }
        }
    }

    // After a failure: the next attempt after the backoff or at a change.
    // False when the value was closed.
    bool back_off() {
        if (watch_.closed()) return false;
        if (!watch_.get().enabled) return true;
        wait(nullptr, Clock::now() + timing_.backoff);
        return !watch_.closed();
    }

    PresenceWatch& watch_;
    const PresenceTiming timing_;
    ChangeBell bell_;
    std::uint64_t seen_ = 0;
    std::string conn_id_;
    std::uint64_t nonce_ = 0;
    int last_kind_ = kind_none;
};

}  // namespace

void discord_presence_task(PresenceWatch& presence, const PresenceTiming& timing) {
    PresenceTask(presence, timing).run();
}

}  // namespace qm::app
