#pragma once
// An HTTPS server inside the test process, on 127.0.0.1 and a random port,
// with a CA and a server certificate made at start (the CA file lies in the
// server's own temporary folder). It serves many connections at once, keeps
// them alive, records every request, and can misbehave on purpose: delays,
// bodies cut short or longer than their Content-Length, bodies without end,
// redirects anywhere.
//
//     HttpsServer srv;
//     srv.route("/a.jar", Reply::ok("bytes"));
//     srv.route("/slow", Reply{.body = "x", .delay = 200ms});
//     srv.route("/go", Reply::redirect("http://127.0.0.1:1/a"));
//     auto gate = std::make_shared<Gate>();
//     srv.route("/half", Reply{.body = "abcd", .hold = gate, .hold_after = 2});  // "cd" after gate->open()
//     auto client = srv.client();           // trusts the test CA, never sleeps between retries
//     net::download_verified(*client, {srv.url("/a.jar"), dir / "a.jar"});
//     EXPECT_EQ(srv.count("/a.jar"), 1u);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

class Gate;

// What a route answers.
struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the status line is sent
    std::chrono::milliseconds body_delay{0};  // between the head and the body
    // The declared Content-Length (default: the body's size). A larger value
    // cuts the body short and closes the connection; a smaller one sends the
    // whole body anyway (more than declared) and closes the connection.
    std::optional<std::size_t> content_length;
    bool close = false;  // close the connection after this reply
    // No Content-Length: after the body, filler bytes go out until the client
    // leaves or the server stops; the connection then closes.
    bool endless = false;
    // When set: the head and the first `hold_after` bytes of the body go out,
    // the rest only once the gate is open (or the server stops).
    std::shared_ptr<Gate> hold;
    std::size_t hold_after = 0;

    static Reply ok(std::string body) { return Reply{.body = std::move(body)}; }
    static Reply status_only(int status) { return Reply{.status = status}; }
    static Reply json(std::string body) {
        return Reply{.body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
    }
    static Reply redirect(std::string location, int status = 302) {
        return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
    }
};

// A point where answers wait until the test opens it: a handler's whole
// answer (pass) or the rest of a body (Reply::hold).
class Gate {
public:
    void open();
    // True once opened; waits for it up to `limit`.
    bool wait_for(std::chrono::milliseconds limit);
    // For a handler: waits until opened, then answers `reply`.
    Reply pass(Reply reply);
    // Waits until a handler waits in pass().
    void wait_reached();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

// A request as the server received it.
struct Received {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::string query;   // after "?", or empty
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (without case), or empty.
    std::string header(std::string_view name) const;
};

using Handler = std::function<Reply(const Received&)>;

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Routes by exact path as sent, percent-encoded ("/My%20Mod.jar"; the query
    // is not part of it). Unrouted paths go to the fallback, by default a 404.
    // A target holding a raw space, control or non-ASCII byte answers 400.
    void route(std::string path, Reply reply);
    void route(std::string path, Handler handler);
    void fallback(Handler handler);
    // Routes `path` as a client sends it, each space as "%20", and answers
    // url(path) with the spaces as they stand: a link the way catalogues
    // give it ("/files/My Mod 1.2.jar").
    std::string route_spaced(std::string_view path, Reply reply);

    std::string base() const;                   // "https://127.0.0.1:PORT"
    std::string url(std::string_view path) const;  // base() + path
    int port() const { return port_; }
    const std::filesystem::path& ca_file() const { return ca_file_; }

    std::size_t count(std::string_view path) const;       // requests to that path so far
    std::vector<Received> requests(std::string_view path = {}) const;  // all, or to one path
    std::size_t connections() const;                      // TCP connections accepted so far

    // Client settings that trust this server's CA and keep proxies away;
    // retry waits are recorded here instead of slept.
    net::ClientOptions client_options() const;
    net::HttpClientHandle client() const;
    std::vector<std::chrono::milliseconds> retry_waits() const;

    // Every outside base URL pointed here: "https://host/path" becomes
    // base() + "/host/path"; every host list becomes {"127.0.0.1"}.
    net::Endpoints endpoints() const;

private:
    struct Tls;
    struct Conn {
        int fd = -1;
        bool done = false;
        std::thread thread;
    };

    void accept_loop();
    void serve(Conn* conn);
    Reply answer(const Received& request);
    bool wait_or_stop(std::chrono::milliseconds d);
    bool wait_or_stop(Gate& gate);

    TempDir dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::map<std::string, Handler, std::less<>> routes_;
    Handler fallback_;
    std::vector<Received> received_;
    std::size_t connections_ = 0;
    std::list<Conn> conns_;
    std::shared_ptr<std::pair<std::mutex, std::vector<std::chrono::milliseconds>>> waits_;
};

}  // namespace qm::test
