/*
 * Tests the HTTPS client against a local test server. Each test registers routes with fixed or
 * computed replies, gets a client that trusts that server, sends requests, and checks both the
 * answers and what the server recorded, such as requests per route and the number of connections.
 * Errors are compared as the full text of their chain, as returned by error_of. The tests cover
 * how requests are built, status errors, redirect and scheme rules, certificate checks,
 * cancellation, time limits, broken lengths, body caps, endpoint overrides and use of one client
 * from many threads.
 */
#include "core/net/http_client.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/https_server.hpp"

namespace qm::net {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::HttpsServer;
using test::Reply;

// Runs fn and returns the chained message of an Error it throws, or "no error" if it returns; any
// other exception propagates and fails the test.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.chain();
    }
    return "no error";
}

TEST(HttpClient, RequestsReachTheServerAsBuilt) {
    HttpsServer srv;
    srv.route("/echo", [](const test::Received& r) { return Reply::ok(r.method + " " + r.target); });
    auto client = srv.client();

    // Each query value is escaped: brackets and quotes become %XX, the space becomes "+", and an
    // "&" inside a value becomes %26 so it cannot split the pair.
    auto get = client->send(Request::get(srv.url("/echo")).with_query({{"loaders", "[\"quilt\"]"}, {"q", "a b&c"}}));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.text(), "GET /echo?loaders=%5B%22quilt%22%5D&q=a+b%26c");

    client->send(Request::post(srv.url("/echo")).form({{"grant_type", "refresh_token"}, {"scope", "a b"}}));
    client->send(Request::post(srv.url("/echo")).json(json::Value{{"ids", {"a", "b"}}}).bearer("tok"));
    // A POST with no body also sends no Content-Type; seen[3] checks for an empty header.
    client->send(Request::post(srv.url("/echo")));

    auto seen = srv.requests("/echo");
    ASSERT_EQ(seen.size(), 4u);
    // QM_VERSION must expand to a string literal, since it is joined to the prefix by literal
    // concatenation.
    EXPECT_EQ(seen[0].header("User-Agent"), "holmvex/quillmarsh/" QM_VERSION);
    EXPECT_EQ(seen[1].body, "grant_type=refresh_token&scope=a+b");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[2].body, R"({"ids":["a","b"]})");
    EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].body, "");
    EXPECT_EQ(seen[3].header("Content-Type"), "");
    // Sequential requests share one kept-alive connection.
    EXPECT_EQ(srv.connections(), 1u);
}

TEST(HttpClient, StatusHeadersAndErrorTexts) {
    HttpsServer srv;
    srv.route("/missing", Reply{.status = 404, .body = "nope", .headers = {{"X-Trace", "7"}}});
    srv.route("/down", Reply::status_only(503));
    srv.route("/bad-json", Reply::json(R"({"name": 1})"));
    auto client = srv.client();

    auto resp = client->send(Request::get(srv.url("/missing?a=1")));
    EXPECT_EQ(resp.status, 404);
    // The header lookup ignores case: "x-trace" finds the X-Trace header the route sent.
    EXPECT_EQ(resp.header("x-trace"), "7");
    EXPECT_EQ(resp.bytes(), "nope");
    // 4xx is reported as a client error and 5xx as a server error, each with its reason phrase and
    // the full URL including the query.
    EXPECT_EQ(error_of([&] { resp.error_for_status(); }),
              "HTTP status client error (404 Not Found) for url (" + srv.url("/missing?a=1") + ")");
    EXPECT_EQ(error_of([&] { client->send(Request::get(srv.url("/down"))).error_for_status(); }),
              "HTTP status server error (503 Service Unavailable) for url (" + srv.url("/down") + ")");

    struct Named {
        std::string name;
        // "name" must be a string. The reply holds the integer 1, whose first character is at
        // column 10 of {"name": 1}, so the decode error points there.
        static Named from_json(const json::Reader& r) { return {r.object("struct Named").req<std::string>("name")}; }
    };
    EXPECT_EQ(error_of([&] { client->send(Request::get(srv.url("/bad-json"))).json<Named>(); }),
              "error decoding response body: invalid type: integer `1`, expected a string at line 1 column 10");
}

TEST(HttpClient, OnlyHttpsAlsoAfterRedirects) {
    HttpsServer srv;
    srv.route("/file", Reply::ok("content"));
    srv.route("/hop", Reply::redirect("/file"));
    // An absolute http link on the same port; the redirect must be refused before any request goes
    // out, as the /file count below shows.
    srv.route("/to-http", Reply::redirect("http://127.0.0.1:" + std::to_string(srv.port()) + "/file"));
    srv.route("/loop", Reply::redirect("/loop", 307));
    auto client = srv.client();

    EXPECT_EQ(client->send(Request::get(srv.url("/hop"))).text(), "content");
    EXPECT_EQ(error_of([&] { client->send(Request::get(srv.url("/to-http"))); }),
              "error sending request for url (" + srv.url("/to-http") + "): URL scheme is not allowed");
    EXPECT_EQ(error_of([&] { client->send(Request::get("http://127.0.0.1:1/x")); }),
              "error sending request for url (http://127.0.0.1:1/x): URL scheme is not allowed");
    // A link the parser refuses goes nowhere, and the error shows all of it.
    EXPECT_EQ(error_of([&] { client->send(Request::get("https://[::1]\0:8443/a/b?q#f"s)); }),
              "error sending request for url (https://[::1]%00:8443/a/b?q#f): invalid URL");
    EXPECT_NE(error_of([&] { client->send(Request::get(srv.url("/loop"))); }).find("Maximum (10) redirects"),
              std::string::npos);
    // /loop redirects to itself. The first request plus 10 followed redirects make 11 hits before
    // the client stops with the redirect limit error.
    EXPECT_EQ(srv.count("/loop"), 11u);
    EXPECT_EQ(srv.count("/file"), 1u);  // the http hop never went out
}

TEST(HttpClient, CertificatesAreVerified) {
    HttpsServer srv;
    srv.route("/a", Reply::ok("a"));
    // These options leave out the test server's certificate, so the handshake must fail against
    // the self-signed server. no_proxy keeps a proxy in the environment from taking the loopback
    // request.
    ClientOptions plain;  // the system roots only
    plain.no_proxy = "127.0.0.1";
    auto text = error_of([&] { HttpClient(plain).send(Request::get(srv.url("/a"))); });
    EXPECT_TRUE(text.starts_with("error sending request for url (" + srv.url("/a") + "): ")) << text;
    // A zero count shows that the failure came before any request reached the route.
    EXPECT_EQ(srv.count("/a"), 0u);
}

TEST(HttpClient, StopSignalAbortsATransferInFlight) {
    HttpsServer srv;
    // The reply is held back 20s; the stopper thread signals after 100ms, and the 3s bound shows
    // the transfer was aborted rather than waited out.
    srv.route("/slow", Reply{.body = "late", .delay = 20s});
    auto client = srv.client();
    StopSignal stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.notify();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { client->send(Request::get(srv.url("/slow")).stop_on(&stop)); }), "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpClient, TheTotalTimeLimitCoversTheBody) {
    HttpsServer srv;
    srv.route("/warm", Reply::ok("x"));
    srv.route("/late-body", Reply{.body = "x", .body_delay = 20s});
    srv.route("/late-head", Reply{.body = "x", .delay = 20s});
    auto options = srv.client_options();
    options.total_timeout = 400ms;
    HttpClient client(options);
    // The late body goes out on a warm connection, so the limit is spent
    // waiting for the body and not on a handshake (slow on a busy machine).
    for (int i = 0; i < 5 && error_of([&] { client.send(Request::get(srv.url("/warm"))); }) != "no error"; ++i) {
    }
    // Headers arrive at once but the body is held 20s. The 400ms total limit still fires and is
    // reported as a body decoding error.
    std::string body = error_of([&] { client.send(Request::get(srv.url("/late-body"))); });
    EXPECT_TRUE(body.starts_with("error decoding response body: Operation timed out")) << body;
    // Here the headers never arrive within the limit, so the timeout is reported as a sending
    // error instead.
    std::string head = error_of([&] { client.send(Request::get(srv.url("/late-head"))); });
    EXPECT_TRUE(head.starts_with("error sending request for url (" + srv.url("/late-head") + "): ")) << head;
    EXPECT_NE(head.find("timed out"), std::string::npos) << head;
}

TEST(HttpClient, BodiesThatBreakTheirLengthAreContained) {
    HttpsServer srv;
    srv.route("/cut", Reply{.body = "abc", .content_length = 10});
    srv.route("/over", Reply{.body = "abcdef", .content_length = 3});
    srv.route("/ok", Reply::ok("fine"));
    auto client = srv.client();
    EXPECT_EQ(error_of([&] { client->send(Request::get(srv.url("/cut"))); }),
              "error decoding response body: transfer closed with 7 bytes remaining to read");
    // The three extra bytes after the declared length must not be read as the start of the next
    // answer on this connection, which the /ok request checks.
    EXPECT_EQ(client->send(Request::get(srv.url("/over"))).text(), "abc");  // only the declared bytes
    EXPECT_EQ(client->send(Request::get(srv.url("/ok"))).text(), "fine");
}

TEST(HttpClient, BodiesReadIntoMemoryAreCapped) {
    HttpsServer srv;
    auto client = srv.client();
    const std::string over = "error decoding response body: body larger than ";
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::uint64_t> limit;  // the default when unset
        std::string error;                   // empty: answered
        std::size_t size = 0;                // of the answer's body
    } cases[] = {
        {"endless", Reply{.body = "a", .endless = true}, {}, over + std::to_string(default_body_limit) + " bytes"},
        {"stated above the limit", Reply{.body = "abc", .content_length = 11}, 10, over + "10 bytes"},
        {"one byte too many", Reply::ok(std::string(11, 'a')), 10, over + "10 bytes"},
        {"exactly the limit", Reply::ok(std::string(10, 'a')), 10, "", 10},
        {"a larger limit", Reply::ok(std::string(default_body_limit + 1, 'a')), large_body_limit, "",
         default_body_limit + 1},
        // An error answer's body is read only as far as its small cap; the answer stands.
        {"endless error", Reply{.status = 503, .body = "busy", .endless = true}, {}, "", error_body_limit},
        {"long error", Reply{.status = 404, .body = std::string(error_body_limit + 5, 'e')}, large_body_limit, "",
         error_body_limit},
        {"short error", Reply{.status = 404, .body = "gone"}, 2, "", 2},
    };
    // Each case reroutes /body and sets a limit only when one is given. For example, 11 bytes
    // against a limit of 10 fail, while exactly 10 pass. A stated length of 11 is refused by its
    // header even though only 3 bytes follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv.route("/body", c.reply);
        auto request = Request::get(srv.url("/body"));
        if (c.limit) request.limit_body(*c.limit);
        std::optional<Response> resp;
        std::string text = error_of([&] { resp = client->send(request); });
        if (!c.error.empty()) {
            EXPECT_EQ(text, c.error);
        } else {
            ASSERT_TRUE(resp) << text;
            EXPECT_EQ(resp->body.size(), c.size);
            // An error answer, such as the endless 503, is returned with its body cut to
            // error_body_limit, or to a smaller explicit limit (2 for "short error").
            EXPECT_EQ(resp->status, c.reply.status);
        }
        // The client goes on as before.
        srv.route("/after", Reply::ok("fine"));
        // Each case is followed by a normal request on the same client, so a refused or cut body
        // must leave it usable.
        EXPECT_EQ(client->send(Request::get(srv.url("/after"))).text(), "fine");
    }
}

TEST(HttpClient, TestEndpointsLeadToTheServer) {
    HttpsServer srv;
    auto endpoints = srv.endpoints();
    // Each service address becomes a path under the server's base, named after the real host, so
    // one server answers for every service.
    EXPECT_EQ(endpoints.modrinth_api, srv.base() + "/api.modrinth.com/v2");
    EXPECT_EQ(endpoints.download_hosts, std::vector<std::string>{"127.0.0.1"});
    srv.route("/api.modrinth.com/v2/search", Reply::json("{}"));
    EXPECT_EQ(srv.client()->send(Request::get(endpoints.modrinth_api + "/search")).status, 200);

    // Written as an override file and read back, no address is left at its default.
    auto read = Endpoints::from_json(endpoints.to_json().dump());
    std::vector<std::string> urls;
    read.for_each_url([&](std::string& url) { urls.push_back(url); });
    for (const auto& url : urls) EXPECT_TRUE(url.starts_with(srv.base() + "/")) << url;
    read.for_each_host_list([](std::vector<std::string>& hosts) { EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1"}); });
    EXPECT_EQ(read.to_json(), endpoints.to_json());
}

TEST(HttpClient, ManyThreadsShareTheClient) {
    HttpsServer srv;
    srv.route("/n", [](const test::Received& r) { return Reply::ok(r.query); });
    auto client = srv.client();
    std::vector<std::jthread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string q = std::to_string(t) + "-" + std::to_string(i);
                // There are 8 threads × 10 requests = 80 in all. Each query "t-i" is unique, so an
                // answer delivered to the wrong thread would not match.
                good += client->send(Request::get(srv.url("/n?" + q))).text() == q;
            }
        });
    // Clearing the vector joins every jthread before the count is read.
    threads.clear();
    EXPECT_EQ(good, 80);
    // Connections are reused across requests, so the test expects no more than one per thread.
    EXPECT_LE(srv.connections(), 8u);
}

}  // namespace
}  // namespace qm::net
