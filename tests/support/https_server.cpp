/*
 * Runs an HTTPS/1.1 server on a loopback port inside the test process. The constructor makes a CA
 * and a server certificate, writes the CA as PEM, builds the TLS context, binds the listening
 * socket and then starts the acceptor thread. accept_loop gives each accepted socket a Conn and a
 * thread running serve, which parses requests, gets a Reply from answer (route or fallback), and
 * writes it with any requested delay, hold, wrong length or endless body. mutex_ guards the
 * routes, the recorded requests, the connection list and stopping_. The destructor sets stopping_,
 * shuts the sockets down so blocked reads and writes return, and joins every thread.
 */
#include "support/https_server.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_endpoints.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Formats the oldest queued OpenSSL error into a 256-byte buffer, cut off if longer, and throws it
// with the step that failed.
[[noreturn]] void ssl_fail(const char* what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string("test server: ") + what + ": " + buf);
}

// The context names both issuer and subject so "hash" and "keyid:always" can be computed from
// their keys; X509_add_ext adds a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) ssl_fail("certificate extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer_key` (self-signed when issuer is null).
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    X509* cert = X509_new();
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    // Shared across all servers in the process, so every certificate made here gets a distinct
    // serial, starting at 1000.
    static std::atomic<long> serial{1000};
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from one hour ago until seven days ahead, so small clock differences do not make it
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // A self-signed certificate names its own subject as issuer.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    // The subject key identifier is added before the authority key identifier, so a self-signed
    // certificate can point at its own key id.
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) ssl_fail("sign");
    return cert;
}

// Only ASCII A to Z are changed; other bytes pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A carriage return is stripped only at the end, where a header line ending in CRLF leaves it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Codes not listed get the generic phrase "Status"; clients read the number, not the phrase.
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Reads and writes one TLS connection.
class Stream {
public:
    Stream(SSL* ssl) : ssl_(ssl) {}
    // Reads until `buf` holds at least `n` bytes; false at the end of the stream.
    bool fill(std::string& buf, std::size_t n) {
        // Bytes read beyond `n` stay in `buf` for the next request on the same connection.
        char chunk[16384];
        while (buf.size() < n) {
            int r = SSL_read(ssl_, chunk, sizeof chunk);
            if (r <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(r));
        }
        return true;
    }
    // Reads until `buf` contains `marker`; its position, or npos at the end.
    std::size_t fill_until(std::string& buf, std::string_view marker, std::size_t limit) {
        char chunk[16384];
        for (;;) {
            auto pos = buf.find(marker);
            if (pos != std::string::npos) return pos;
            // The limit is checked only after a search fails, so `buf` can exceed it by up to one
            // chunk before giving up; e.g. with 65536 a head ending at byte 70000 may still be
            // found.
            if (buf.size() > limit) return std::string::npos;
            int r = SSL_read(ssl_, chunk, sizeof chunk);
            if (r <= 0) return std::string::npos;
            buf.append(chunk, static_cast<std::size_t>(r));
        }
    }
    bool write(std::string_view data) {
        while (!data.empty()) {
            // Each write is capped at 1 MiB so the length always fits SSL_write's int parameter.
            int w = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            if (w <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }

private:
    SSL* ssl_;
};

}  // namespace

// Owns the TLS context that every connection's SSL object is created from.
struct HttpsServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() { SSL_CTX_free(ctx); }
};

// Returns the first match only; an absent header and one with an empty value both give an empty
// string.
std::string Received::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return {};
}

HttpsServer::HttpsServer()
    : tls_(std::make_unique<Tls>()),
      waits_(std::make_shared<std::pair<std::mutex, std::vector<std::chrono::milliseconds>>>()) {
    // Ignoring SIGPIPE process-wide makes a write to a closed peer fail with an error that serve
    // handles by ending the connection.
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process

    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!ca_key || !key) ssl_fail("key generation");
    // The CA signs itself; the server certificate below is signed by the CA's key, so trusting the
    // CA file alone is enough for a client.
    X509* ca = make_cert(ca_key, "quillmarsh test CA", nullptr, ca_key, true);
    X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, false);

    // dir_ is declared before ca_file_, so the temporary folder already exists here.
    ca_file_ = dir_ / "ca.pem";
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (!f || PEM_write_X509(f, ca) != 1) ssl_fail("writing the CA file");
    std::fclose(f);

    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1)
        ssl_fail("server context");
    // The context holds its own references, so the local certificates and keys are released.
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);

    // addr leaves the port at 0, so the kernel picks a free one and getsockname reads it back into
    // port_.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("test server: listen: ") + std::strerror(errno));
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, once the context, socket and port are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    {
        // Setting stopping_ under the lock means accept_loop, which checks it under the same lock,
        // adds no connection after this; shutting down live sockets wakes serve threads blocked in
        // SSL_read or SSL_write.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& c : conns_)
            if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    }
    // Wakes serve threads sleeping in a reply delay.
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The listening socket's shutdown makes accept4 fail, ending accept_loop.
    acceptor_.join();
    ::close(listen_fd_);
    // No new connections now; wake and join the ones still open.
    std::unique_lock lock(mutex_);
    // The lock is dropped for each join because serve takes mutex_ to mark itself done; std::list
    // keeps each Conn at a fixed address meanwhile.
    for (auto& c : conns_) {
        if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
        lock.unlock();
        c.thread.join();
        lock.lock();
    }
}

void HttpsServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors leave the socket usable, so accepting continues; any other error, as
            // after shutdown, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // Checked under the lock so the destructor's join pass sees every connection thread ever
        // started.
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        // Join the threads of connections that ended meanwhile.
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (it->done) {
                it->thread.join();
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
        Conn& c = conns_.emplace_back();
        c.fd = fd;
        // The Conn pointer stays valid because list elements do not move and are erased only after
        // their thread is joined.
        c.thread = std::thread([this, conn = &c] { serve(conn); });
    }
}

void HttpsServer::route(std::string path, Reply reply) {
    // Each request gets its own copy of the fixed Reply.
    route(std::move(path), [reply = std::move(reply)](const Received&) { return reply; });
}

void HttpsServer::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    // A route for the same path replaces the earlier one.
    routes_[std::move(path)] = std::move(handler);
}

std::string HttpsServer::route_spaced(std::string_view path, Reply reply) {
    std::string sent;
    // E.g. "/My Mod.jar" is routed as "/My%20Mod.jar" while the returned URL keeps "/My Mod.jar".
    for (char c : path) sent += c == ' ' ? std::string("%20") : std::string(1, c);
    route(std::move(sent), std::move(reply));
    return url(path);
}

void HttpsServer::fallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

Reply HttpsServer::answer(const Received& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Every parsed request is recorded, including those answered 400 or 404.
        received_.push_back(request);
        // As a real server: a target travels as visible ASCII, anything else
        // percent-encoded; a raw space or byte beyond ASCII is a bad request.
        for (unsigned char c : request.target)
            if (c <= 0x20 || c >= 0x7F) return Reply{.status = 400, .body = "bad request target"};
        // The handler is copied under the lock and called after it is released, so a blocking
        // handler (Gate::pass) stalls neither other connections nor route().
        if (auto it = routes_.find(request.path); it != routes_.end())
            handler = it->second;
        else
            handler = fallback_;
    }
    if (!handler) return Reply{.status = 404, .body = "not found"};
    try {
        return handler(request);
    } catch (const std::exception& e) {
        // A failing handler answers 500 with its message rather than ending the test process.
        return Reply{.status = 500, .body = e.what()};
    }
}

bool HttpsServer::wait_or_stop(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // True when the whole delay passed, false when the server began stopping.
    return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

bool HttpsServer::wait_or_stop(Gate& gate) {
    // The gate has its own condition variable, so stopping is noticed by polling every 50 ms.
    while (!gate.wait_for(std::chrono::milliseconds(50))) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
    }
    return true;
}

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
}

Reply Gate::pass(Reply reply) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Wakes wait_reached; waiting_ is never decreased, so after one pass() wait_reached returns at
    // once.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return reply;
}

void Gate::wait_reached() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
}

void HttpsServer::serve(Conn* conn) {
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, conn->fd);
    Stream io(ssl);
    std::string buf;
    // A failed handshake skips the loop and goes straight to cleanup.
    bool ok = SSL_accept(ssl) == 1;
    while (ok) {
        std::size_t end = io.fill_until(buf, "\r\n\r\n", 1 << 16);
        if (end == std::string::npos) break;
        Received req;
        std::string_view head(buf.data(), end);
        std::size_t line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // Splitting at the first and last space keeps a raw space inside the target, so answer can
        // reject it; "GET /a b HTTP/1.1" gives target "/a b". With only one space sp2 equals sp1
        // and the connection ends.
        std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 <= sp1) break;
        req.method = std::string(line.substr(0, sp1));
        req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        // Header parsing starts after the request line's CRLF.
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string_view::npos) next = head.size();
            std::string_view h = head.substr(pos, next - pos);
            // Lines without a colon are skipped.
            if (auto colon = h.find(':'); colon != std::string_view::npos)
                req.headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
            pos = next + 2;
        }
        // Removes the head and its blank line; body bytes already read stay at the front of buf.
        buf.erase(0, end + 4);
        // The interim 100 reply must go out before reading the body, or a client waiting for it
        // would not send one.
        if (lower(req.header("Expect")) == "100-continue" && !io.write("HTTP/1.1 100 Continue\r\n\r\n")) break;
        std::size_t body_len = 0;
        if (auto cl = req.header("Content-Length"); !cl.empty()) {
            auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), body_len);
            // A Content-Length that is not all digits ends the connection without a reply.
            if (ec != std::errc() || p != cl.data() + cl.size()) break;
        }
        if (!io.fill(buf, body_len)) break;
        req.body = buf.substr(0, body_len);
        buf.erase(0, body_len);

        Reply reply = answer(req);
        if (reply.delay.count() > 0 && !wait_or_stop(reply.delay)) break;
        std::size_t declared = reply.content_length.value_or(reply.body.size());
        // A mismatch closes, since the client cannot find the next response; e.g. body "abcd" with
        // content_length 10 declares 10, sends 4 and closes.
        bool close = reply.close || reply.endless || declared != reply.body.size() ||
                     lower(req.header("Connection")) == "close";
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        // An endless reply has no length, so only the closed connection ends it.
        if (!reply.endless) out += "Content-Length: " + std::to_string(declared) + "\r\n";
        if (close) out += "Connection: close\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        if (reply.body_delay.count() > 0) {
            // The head is sent on its own first, so the client sees status and headers before the
            // wait.
            if (!io.write(out) || !wait_or_stop(reply.body_delay)) break;
            out.clear();
        }
        // HEAD gets the same head, including the Content-Length of the body, but no body bytes.
        std::string_view body = req.method == "HEAD" ? std::string_view() : std::string_view(reply.body);
        if (reply.hold) {
            // Clamped to the body's size; e.g. "abcd" with hold_after 2 sends "ab" with the head
            // and "cd" after the gate opens.
            const std::size_t first = std::min(reply.hold_after, body.size());
            out += body.substr(0, first);
            body.remove_prefix(first);
            if (!io.write(out) || !wait_or_stop(*reply.hold)) break;
            out.clear();
        }
        out += body;
        if (!io.write(out)) break;
        if (reply.endless && req.method != "HEAD") {
            // 64 KiB of filler is repeated until a write fails (client gone or socket shut down)
            // or stopping_ is seen.
            const std::string filler(1 << 16, 'z');
            while (io.write(filler)) {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
            }
        }
        if (close) break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    // Closing and marking done under the lock keeps the destructor and accept_loop from calling
    // shutdown on a closed descriptor.
    std::lock_guard lock(mutex_);
    ::close(conn->fd);
    conn->done = true;
}

// The IP form matches the certificate's IP entry.
std::string HttpsServer::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string HttpsServer::url(std::string_view path) const { return base() + std::string(path); }

std::size_t HttpsServer::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Compares the path without its query, so "/a?x=1" counts for "/a".
    for (const auto& r : received_) n += r.path == path;
    return n;
}

std::vector<Received> HttpsServer::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const auto& r : received_)
        if (path.empty() || r.path == path) out.push_back(r);
    return out;
}

std::size_t HttpsServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

net::ClientOptions HttpsServer::client_options() const {
    net::ClientOptions o;
    o.extra_ca_file = ca_file_;
    o.no_proxy = "127.0.0.1,localhost";
    // The lambda holds its own shared_ptr, so recording stays valid even for a client that
    // outlives this server.
    o.retry_wait = [waits = waits_](std::chrono::milliseconds d) {
        std::lock_guard lock(waits->first);
        waits->second.push_back(d);
    };
    return o;
}

net::HttpClientHandle HttpsServer::client() const { return net::build_http_client(client_options()); }

std::vector<std::chrono::milliseconds> HttpsServer::retry_waits() const {
    std::lock_guard lock(waits_->first);
    return waits_->second;
}

net::Endpoints HttpsServer::endpoints() const {
    return endpoints_at(base());
}

}  // namespace qm::test
