#pragma once
// The Discord client's local IPC: the Unix socket "discord-ipc-N" (N = 0..9)
// in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp. Frames in both directions are
// an 8-byte header (opcode, payload length; little-endian) and a JSON payload
// of at most 64 KiB.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

namespace fs = std::filesystem;

inline constexpr std::size_t discord_max_payload = 65'536;

enum class DiscordOp : std::uint32_t { handshake = 0, frame = 1, close = 2, ping = 3, pong = 4 };

// An open, non-blocking socket to the Discord client; closed with the object.
class DiscordConnection {
public:
    explicit DiscordConnection(int fd) noexcept : fd_(fd) {}
    DiscordConnection(DiscordConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DiscordConnection& operator=(DiscordConnection&&) = delete;
    ~DiscordConnection();
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

struct DiscordFrame {
    std::uint32_t opcode = 0;
    std::string payload;
};

// The folder the client keeps its sockets in.
fs::path discord_ipc_dir();
// The first of the ten sockets that accepts a connection and belongs to this
// user; nullopt when none does. Never waits.
std::optional<DiscordConnection> discord_connect();

// Writes one frame in one piece; the whole write must finish within `limit`.
// Fails with "payload too large" (nothing written), "timed out" or the system's error.
void discord_write_frame(const DiscordConnection& conn, DiscordOp op, std::string_view payload,
                         std::chrono::milliseconds limit);

// Reads frames as their bytes arrive, never blocking: read() takes what the
// socket has of the current frame (no more) and gives the frame once complete.
// Fails with "unexpected end of stream", "payload too large" or the system's
// error; the connection is unusable afterwards.
class DiscordFrameReader {
public:
    std::optional<DiscordFrame> read(const DiscordConnection& conn);

private:
    unsigned char header_[8] = {};
    std::size_t have_ = 0;  // bytes of the current frame so far, header included
    DiscordFrame frame_;
};

// {"client_id":"<id>","v":1}
std::string discord_handshake(std::string_view client_id);
// The SET_ACTIVITY command for a kind (0 in the launcher, 1 playing, 2 none).
std::string discord_set_activity(int kind, std::uint64_t nonce);
// The `evt` text of a received frame; nullopt when it has none. Fails when
// the payload is not JSON.
std::optional<std::string> discord_event(std::string_view payload);

}  // namespace qm::app
