/*
 * Connects to the Discord client's local IPC sockets and moves frames over them. discord_connect
 * tries discord-ipc-0 through discord-ipc-9 in the folder from discord_ipc_dir and keeps the first
 * socket whose listener runs under this process's effective user. discord_write_frame packs the
 * 8-byte little-endian header and the payload into one buffer and sends it on the non-blocking
 * socket under one deadline. DiscordFrameReader keeps a partly read frame across calls and hands
 * it out once complete. The remaining functions build the handshake and SET_ACTIVITY payloads and
 * read the "evt" field of a received payload.
 */
#include "app/discord/ipc.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/store/json.hpp"

namespace qm::app {
namespace {

// Stores v lowest byte first; for example, 0x00010002 becomes the bytes 02 00 01 00.
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reverses put_u32. Bytes 1 to 3 are widened to uint32 before shifting, so a top byte of 0x80 or
// more shifted by 24 stays in unsigned range.
std::uint32_t get_u32(const unsigned char* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A connected socket at `path` whose listener runs as this user, or -1.
int connect_own_socket(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    // sun_path must also hold the terminating NUL, so a path as long as sun_path is refused; the
    // memcpy copies size() + 1 bytes to include that NUL.
    if (p.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // SO_PEERCRED reports the credentials of the listening process, and only its uid is compared
    // with ours.
    ucred peer{};
    socklen_t len = sizeof peer;
    // Another user's socket in a shared folder (/tmp) is not the Discord client we talk to.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// A moved-from connection holds -1, so only the current owner closes the descriptor.
DiscordConnection::~DiscordConnection() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path discord_ipc_dir() {
    // The first variable that is set and non-empty wins; an empty value counts as unset.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return "/tmp";
}

std::optional<DiscordConnection> discord_connect() {
    const fs::path dir = discord_ipc_dir();
    // The sockets are tried in order from 0, and the loop stops at the first one that connects and
    // passes the owner check.
    for (int i = 0; i < 10; ++i) {
        int fd = connect_own_socket(dir / ("discord-ipc-" + std::to_string(i)));
        if (fd >= 0) return DiscordConnection(fd);
    }
    return std::nullopt;
}

void discord_write_frame(const DiscordConnection& conn, DiscordOp op, std::string_view payload,
                         std::chrono::milliseconds limit) {
    // The size is checked before the buffer is built, so nothing is sent for an oversized payload.
    if (payload.size() > discord_max_payload) throw Error("payload too large");
    // Header and payload go into one buffer of 8 + n bytes, so the frame leaves in as few send
    // calls as the socket allows.
    std::string buf(8 + payload.size(), '\0');
    auto* head = reinterpret_cast<unsigned char*>(buf.data());
    put_u32(head, static_cast<std::uint32_t>(op));
    put_u32(head + 4, static_cast<std::uint32_t>(payload.size()));
    buf.replace(8, payload.size(), payload);

    // A single deadline covers the whole frame, not each send.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string_view rest = buf;
    while (!rest.empty()) {
        // With MSG_NOSIGNAL, a closed peer gives EPIPE, which is thrown through os_error, instead
        // of raising SIGPIPE.
        ssize_t n = ::send(conn.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            // A partial send only shortens the rest, and the loop sends the remainder.
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw os_error(errno);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{conn.fd(), POLLOUT, 0};
        // The poll wait is the time left plus 1 ms. Poll returning 0 means the deadline passed;
        // after any other result the loop tries send again.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) == 0) throw Error("timed out");
    }
}

std::optional<DiscordFrame> DiscordFrameReader::read(const DiscordConnection& conn) {
    for (;;) {
        const bool in_header = have_ < 8;
        // For example, with a 5-byte payload and have_ = 10, two payload bytes are in, so want = 5
        // - 2 = 3. While in the header, want is always at least 1.
        const std::size_t want = in_header ? 8 - have_ : frame_.payload.size() - (have_ - 8);
        if (want == 0) {  // an empty payload is complete with its header
            have_ = 0;
            // have_ goes back to 0 so the next call starts a new header; frame_ is moved out to
            // the caller.
            return std::move(frame_);
        }
        char* into = in_header ? reinterpret_cast<char*>(header_) + have_ : frame_.payload.data() + (have_ - 8);
        // Asking for at most want bytes leaves the next frame's bytes in the socket.
        ssize_t n = ::recv(conn.fd(), into, want, 0);
        // recv returning 0 means the client closed its end in the middle of a frame.
        if (n == 0) throw Error("unexpected end of stream");
        if (n < 0) {
            if (errno == EINTR) continue;
            // No data yet: the partial frame stays in the reader for the next call.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            throw os_error(errno);
        }
        have_ += static_cast<std::size_t>(n);
        if (in_header && have_ == 8) {
            const std::uint32_t length = get_u32(header_ + 4);
            // The length is checked before the payload buffer is allocated.
            if (length > discord_max_payload) throw Error("payload too large");
            frame_ = DiscordFrame{get_u32(header_), std::string(length, '\0')};
        }
    }
}

std::string discord_handshake(std::string_view client_id) {
    json::Value v = json::Value::object();
    v["client_id"] = client_id;
    v["v"] = 1;
    return json::dump_compact(v);
}

std::string discord_set_activity(int kind, std::uint64_t nonce) {
    // Keys in ascending order at every level.
    json::Value activity = nullptr;
    // Kind 2 sends a null activity. Any kind other than 1 or 2 gets the launcher text.
    if (kind != 2) {
        activity = json::Value::object();
        activity["details"] = kind == 1 ? "Spielt Minecraft" : "Im Launcher";
        activity["type"] = 0;
    }
    json::Value args = json::Value::object();
    args["activity"] = std::move(activity);
    args["pid"] = static_cast<std::int64_t>(::getpid());
    json::Value v = json::Value::object();
    v["args"] = std::move(args);
    v["cmd"] = "SET_ACTIVITY";
    // The nonce goes out as a decimal string.
    v["nonce"] = std::to_string(nonce);
    return json::dump_compact(v);
}

std::optional<std::string> discord_event(std::string_view payload) {
    json::Document doc = json::Document::parse(payload);
    // A payload that is not an object, or that has no string "evt", gives nullopt; text that is
    // not JSON throws from parse.
    if (!doc.value().is_object()) return std::nullopt;
    auto evt = doc.root().find("evt");
    if (!evt || !evt->value().is_string()) return std::nullopt;
    return evt->value().get<std::string>();
}

}  // namespace qm::app
