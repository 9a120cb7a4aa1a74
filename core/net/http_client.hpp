#pragma once
// The launcher's one HTTP client, on libcurl. Built once at start and shared by
// every task: one pool of kept-alive connections (held by reused transfer
// handles), a DNS and TLS session cache (a curl share), https only (also
// after redirects), the launcher's user agent, a 15 s connect and a 300 s
// total limit per request, at most 10 redirects, proxies from the
// environment. Safe to use from many threads at once.
//
//     auto resp = client.send(Request::get(url).bearer(token));
//     resp.error_for_status();
//     auto profile = resp.json<Profile>();
//
// Failures are `qm::Error`s with the client's texts:
//     error sending request for url (URL): <cause>
//     HTTP status client error (404 Not Found) for url (URL)
//     HTTP status server error (503 Service Unavailable) for url (URL)
//     error decoding response body: <cause>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/net/url.hpp"
#include "core/stop_signal.hpp"
#include "core/store/json.hpp"

namespace qm::net {

using Headers = std::vector<std::pair<std::string, std::string>>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
    std::string user_agent = "holmvex/quillmarsh/" QM_VERSION;
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds total_timeout{300'000};
    // Tests only: a PEM file of CAs trusted in addition to the system's roots.
    // Certificate verification itself is never switched off.
    std::optional<std::filesystem::path> extra_ca_file;
    // Tests only: hosts that never go through a proxy from the environment.
    std::optional<std::string> no_proxy;
    // How a download waits between its attempts; nullptr sleeps for real (cut
    // short by the download's stop signal). Tests record the waits instead.
    std::function<void(std::chrono::milliseconds)> retry_wait;
};

// Keys and values form-encoded ("application/x-www-form-urlencoded"): ASCII
// letters, digits and "*-._" stay, a space becomes "+", every other byte %XX.
std::string form_encode(const QueryPairs& pairs);

// Bodies that send() reads into memory are capped per request. A longer body
// fails with "error decoding response body: body larger than N bytes", one
// that announces a longer Content-Length before a byte of it is read. The
// body of an error answer (status 400 to 599) is read only up to
// error_body_limit: the answer stands with those first bytes.
inline constexpr std::uint64_t default_body_limit = 8 << 20;
// For documents that list everything of a kind (the version manifest, a Java
// runtime's file list, the patch notes feed, every version of a project):
// today's largest is well under 1 MiB.
inline constexpr std::uint64_t large_body_limit = 64 << 20;
inline constexpr std::uint64_t error_body_limit = 64 << 10;

struct Request {
    std::string method = "GET";
    std::optional<Url> url;   // the parsed URL handed to curl
    std::string url_text;     // what the caller gave, for errors when it did not parse
    QueryPairs query;         // appended, form-encoded, in this order
    Headers headers;
    std::optional<std::string> body;
    std::string content_type;
    StopSignal* stop = nullptr;  // aborts the transfer when notified
    // Off for a request that carries a secret header: a redirect is then
    // answered as it is, and the header never reaches another host.
    bool follow_redirects = true;
    std::uint64_t body_limit = default_body_limit;  // for send() only

    static Request get(const Url& url);
    static Request get(std::string_view url);
    static Request post(const Url& url);
    static Request post(std::string_view url);

    Request& header(std::string name, std::string value);
    Request& bearer(std::string_view token);
    Request& form(const QueryPairs& pairs);
    Request& json(const json::Value& value);
    Request& with_query(QueryPairs pairs);
    Request& stop_on(StopSignal* signal);
    Request& limit_body(std::uint64_t bytes);
};

struct Response {
    long status = 0;
    Headers headers;  // of the final response, in order
    std::string body;
    std::string url;  // the final URL after redirects

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
    const std::string& bytes() const { return body; }
    const std::string& text() const { return body; }
    // Decodes the body with the strict reader; a fault fails with
    // "error decoding response body: <reader's message>".
    template <class T>
    T json() const {
        try {
            return json::read<T>(body);
        } catch (Error& e) {
            e.add_context("error decoding response body");
            throw;
        }
    }
    // Throws the status error for 400 to 599; returns itself otherwise.
    const Response& error_for_status() const;
};

// The standard reason phrase of a status ("Not Found"), or
// "<unknown status code>" for a status that has none.
std::string_view reason_phrase(long status);

// "HTTP status client error (404 Not Found) for url (URL)" and the server
// error form; nullopt for a status outside 400 to 599.
std::optional<Error> status_error(long status, std::string_view url);

// Receives a body as it streams in. Either function may throw: the transfer
// is aborted and the exception reaches the caller of stream().
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final response's Content-Length, when it states one; told just
    // before begin().
    virtual void announced(std::uint64_t length) { (void)length; }
    // Called once the final response's headers are in, before any body byte.
    virtual void begin(long status, const std::string& url) = 0;
    virtual void write(const char* data, std::size_t size) = 0;
};

struct StreamResult {
    long status = 0;
    Headers headers;
    std::string url;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads the whole body, at most request.body_limit
    // bytes (an error answer's only up to error_body_limit). Any status is an
    // answer; call error_for_status() to turn 400 to 599 into an error.
    Response send(const Request& request) const;
    // Sends the request and streams the body into `sink` (begin() is called
    // even for an empty body).
    StreamResult stream(const Request& request, BodySink& sink) const;

    // Waits between download attempts (ClientOptions::retry_wait).
    void retry_wait(std::chrono::milliseconds wait, StopSignal* stop) const;

    const ClientOptions& options() const { return options_; }

private:
    struct Shared;
    ClientOptions options_;
    std::unique_ptr<Shared> shared_;
};

using HttpClientHandle = std::shared_ptr<const HttpClient>;

// The shared client with the launcher's settings. Fails with the builder's
// error; start-up reports it under "http client".
HttpClientHandle build_http_client(ClientOptions options = {});

// The error of a transfer stopped through its stop signal.
inline constexpr std::string_view cancelled_text = "cancelled";

}  // namespace qm::net
