/*
 * Sends HTTPS requests through libcurl and streams each answer's status, headers and body into a
 * BodySink. HttpClient keeps DNS and TLS session data in one share and a pool of slots, each a
 * multi handle with an easy handle, so concurrent callers reuse warm connections. stream takes a
 * slot, configures its easy handle from the Request, drives it with perform until it ends or is
 * stopped, and returns the slot. The header and body callbacks feed a Transfer, which calls the
 * sink's announced and begin once for the final answer and write for each chunk, aborting the
 * transfer when the sink throws. send wraps stream with CollectSink to gather the body in memory
 * under a size limit.
 */
#include "core/net/http_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

namespace qm::net {

// Only the phrase shown in status_error's message; a code missing from the table still gets a
// message, with the placeholder text.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

namespace {

// curl_global_init runs once per process even when clients are built on several threads at once.
// Its result is kept, so every later call throws if it failed, not only the first.
void global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw Error(curl_easy_strerror(result));
}

// The first header of that name (compared without case), or nullptr.
const std::string* find_header(const Headers& headers, std::string_view name) {
    // Linear scan; the length check keeps strncasecmp within both strings, and the first match
    // wins when a header repeats.
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return &v;
    return nullptr;
}

// Thrown by a sink that has read all it wants of a body: the transfer ends
// there and the answer stands.
struct EnoughBody {};

// The Content-Length header as a number, when it is one.
std::optional<std::uint64_t> content_length(const Headers& headers) {
    // The value must be digits only and fit in 64 bits: "12abc" or an overflowing number gives
    // nullopt, and then the sink gets no announcement.
    const std::string* text = find_header(headers, "content-length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return n;
}

// One transfer's state, reached from curl's callbacks.
struct Transfer {
    // Points at the caller's sink, which outlives the transfer because stream waits for perform to
    // finish.
    BodySink* sink = nullptr;
    CURL* easy = nullptr;
    Headers headers;
    // Set once the sink's begin has run, so begin happens at most once per transfer, whichever
    // path reaches it first.
    bool begun = false;
    bool stopped = false;  // ended by the stop signal
    bool enough = false;   // ended by the sink, which has the body it wants
    // The first exception a sink call threw; stream rethrows it ahead of any curl error.
    std::exception_ptr failure;

    // Runs a sink call; a throw aborts the transfer and is kept for the caller.
    template <class F>
    bool guarded(F&& fn) {
        // A false result makes the calling callback return 0, which libcurl treats as a failed
        // callback and aborts the transfer. EnoughBody sets `enough` so that stream accepts the
        // resulting curl error as a finished answer.
        try {
            fn();
            return true;
        } catch (const EnoughBody&) {
            enough = true;
            return false;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    }

    // Status and effective URL are read from curl at this moment, so after followed redirects they
    // describe the last answer. announced runs before begin so a sink can weigh the length against
    // its limit in begin.
    void begin() {
        begun = true;
        long status = 0;
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (auto length = content_length(headers)) sink->announced(*length);
        sink->begin(status, url ? url : "");
    }

    bool has_header(std::string_view name) const { return find_header(headers, name) != nullptr; }
};

// Leading spaces and tabs go; trailing CR and LF go as well, since each header line curl passes
// ends with the line break.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// curl calls this for every header line of every answer on the way, including 1xx and followed
// redirects. A status line clears the list, so only the last answer's headers remain. A blank line
// ends a block: 1xx blocks and a 3xx carrying Location are skipped, and anything else starts the
// sink. For a 301 with Location and then a 200, begin runs at the 200's blank line with the 200's
// headers. Lines without a colon are dropped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        bool followed = status >= 300 && status < 400 && t->has_header("location");
        if (status >= 200 && !followed && !t->begun && !t->guarded([&] { t->begin(); })) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// Starts the sink here when header parsing did not, as for a 3xx with Location when redirects are
// not followed. Returning 0 instead of n makes curl stop with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    bool ok = t->guarded([&] {
        if (!t->begun) t->begin();
        t->sink->write(data, n);
    });
    return ok ? n : 0;
}

// Adds the certificates of the extra CA file to the store curl already set up, so they count
// alongside the default ones; a file that fails to load fails the connection with
// CURLE_SSL_CACERT_BADFILE.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* file = static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Owns curl's header list. curl_slist_append returns null on failure and leaves the old list
// intact, so the old pointer is kept and still freed by the destructor.
struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw std::bad_alloc();
        list = next;
    }
};

// Collects a body in memory up to a limit; an error answer's body is cut at
// error_body_limit instead of failing.
class CollectSink : public BodySink {
public:
    CollectSink(std::string& out, std::uint64_t limit) : out_(out), limit_(limit) {}
    void announced(std::uint64_t length) override { announced_ = length; }
    // Error statuses keep their body, cut to at most error_body_limit, instead of failing on size.
    // Any other answer whose announced length is over the limit fails here, before any body byte
    // is stored.
    void begin(long status, const std::string&) override {
        if (status >= 400 && status <= 599) {
            cut_ = true;
            limit_ = std::min(limit_, error_body_limit);
        } else if (announced_ && *announced_ > limit_) {
            throw too_large();
        }
    }
    // out_ never grows past limit_, so room cannot underflow. With limit 10, 8 bytes held and a
    // 5-byte chunk, room is 2: a normal answer fails with too_large, while an error answer keeps 2
    // more bytes and EnoughBody ends the transfer with the answer intact.
    void write(const char* data, std::size_t size) override {
        const std::uint64_t room = limit_ - out_.size();
        if (size <= room) {
            out_.append(data, size);
            return;
        }
        if (!cut_) throw too_large();
        out_.append(data, static_cast<std::size_t>(room));
        throw EnoughBody{};
    }

private:
    Error too_large() const {
        Error e("body larger than " + std::to_string(limit_) + " bytes");
        e.add_context("error decoding response body");
        return e;
    }

    std::string& out_;
    std::uint64_t limit_;
    std::optional<std::uint64_t> announced_;
    bool cut_ = false;
};

}  // namespace

// Encodes each byte alone: letters, digits and * - . _ stay, a space becomes '+', and every other
// byte, each byte of UTF-8 included, becomes %XX in upper-case hex. {("q","a b&c")} gives
// "q=a+b%26c"; pairs join with '&', and no pairs give "".
std::string form_encode(const QueryPairs& pairs) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    auto encode = [&](std::string_view s) {
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    };
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        encode(k);
        out += '=';
        encode(v);
    }
    return out;
}

// ---- Request ----

static Request make_request(std::string method, std::optional<Url> url, std::string text) {
    Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.url_text = std::move(text);
    return r;
}

Request Request::get(const Url& url) { return make_request("GET", url, url.text()); }
// Url::parse may yield nothing; the raw text is kept in url_text so stream can throw "invalid URL"
// with the text in its message.
Request Request::get(std::string_view url) { return make_request("GET", Url::parse(url), std::string(url)); }
Request Request::post(const Url& url) { return make_request("POST", url, url.text()); }
Request Request::post(std::string_view url) { return make_request("POST", Url::parse(url), std::string(url)); }

// Appended, not replaced: a repeated name is sent once per call, in order, after the Expect and
// Content-Type lines stream adds.
Request& Request::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::bearer(std::string_view token) { return header("Authorization", "Bearer " + std::string(token)); }

// Replaces any earlier body and content type, so the last of form and json wins.
Request& Request::form(const QueryPairs& pairs) {
    body = form_encode(pairs);
    content_type = "application/x-www-form-urlencoded";
    return *this;
}

Request& Request::json(const json::Value& value) {
    body = json::dump_compact(value);
    content_type = "application/json";
    return *this;
}

// Pairs accumulate across calls; stream encodes them onto the URL when the request is sent.
Request& Request::with_query(QueryPairs pairs) {
    for (auto& p : pairs) query.push_back(std::move(p));
    return *this;
}

Request& Request::stop_on(StopSignal* signal) {
    stop = signal;
    return *this;
}

Request& Request::limit_body(std::uint64_t bytes) {
    body_limit = bytes;
    return *this;
}

// ---- Response ----

std::optional<std::string> Response::header(std::string_view name) const {
    // Looked up like any other header: without case, first match wins.
    if (const std::string* value = find_header(headers, name)) return *value;
    return std::nullopt;
}

// Only 400–599 are errors. 404 for a URL u gives "HTTP status client error (404 Not Found) for url
// (u)"; 503 gives the "server error" form.
std::optional<Error> status_error(long status, std::string_view url) {
    if (status < 400 || status > 599) return std::nullopt;
    std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    text += std::to_string(status);
    text += ' ';
    text += reason_phrase(status);
    text += ") for url (";
    text += url;
    text += ')';
    return Error(std::move(text));
}

// Returns the response itself so a call can chain on to the body.
const Response& Response::error_for_status() const {
    if (auto e = status_error(status, url)) throw *e;
    return *this;
}

// ---- HttpClient ----

namespace {

// A transfer handle with the multi handle that drives it. The multi handle
// holds the live connections between requests; driving it ourselves lets a
// stop signal end a transfer within one poll interval.
struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// Drives one transfer on its slot's multi handle, looking at the stop signal
// at least every 100 ms. A stopped transfer is removed mid-way; its
// connection is closed rather than reused.
CURLcode perform(const Slot& slot, StopSignal* stop, bool& stopped) {
    // The easy handle is added for this one transfer and removed on every way out, including the
    // throw below, so the slot is free for reuse.
    CURLMcode mc = curl_multi_add_handle(slot.multi, slot.easy);
    if (mc != CURLM_OK) throw Error(curl_multi_strerror(mc));
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        mc = curl_multi_perform(slot.multi, &running);
        // running is 0 once the transfer has ended, whether it succeeded or not; its result is
        // read from the message queue below.
        if (mc == CURLM_OK && running == 0) break;
        if (stop && stop->stopped()) {
            stopped = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Waits up to 100 ms for socket activity, which bounds how long a stop signal can go
        // unseen.
        if (mc == CURLM_OK) mc = curl_multi_poll(slot.multi, nullptr, 0, 100, nullptr);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(slot.multi, slot.easy);
            throw Error(curl_multi_strerror(mc));
        }
    }
    int queued = 0;
    // A stopped transfer keeps CURLE_ABORTED_BY_CALLBACK even if curl queued another result for
    // it.
    while (CURLMsg* msg = curl_multi_info_read(slot.multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy && !stopped) result = msg->data.result;
    curl_multi_remove_handle(slot.multi, slot.easy);
    return result;
}

}  // namespace

struct HttpClient::Shared {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data curl may lock; lock and unlock index this array by
    // that kind.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex pool_mutex;
    // Idle slots, most recently used last. Each keeps its own connections
    // (libcurl does not support one connection cache shared by concurrent
    // threads), so a slot taken from here usually reuses a warm connection.
    std::vector<Slot> idle;

    // Cleans up only the slots sitting in the pool at destruction.
    ~Shared() {
        for (Slot& s : idle) {
            curl_multi_cleanup(s.multi);
            curl_easy_cleanup(s.easy);
        }
        if (share) curl_share_cleanup(share);
    }

    // The access mode is ignored: shared and exclusive requests take the same mutex.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    // Takes the most recently released slot, the one most likely to hold an open connection. A new
    // slot is made outside the pool lock; each of its multi handles caches up to 16 connections.
    Slot acquire() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                Slot s = idle.back();
                idle.pop_back();
                return s;
            }
        }
        Slot s{curl_multi_init(), curl_easy_init()};
        if (!s.multi || !s.easy) {
            curl_multi_cleanup(s.multi);
            curl_easy_cleanup(s.easy);
            throw std::bad_alloc();
        }
        curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, 16L);
        return s;
    }

    // curl_easy_reset clears the options of the last request but not the connections held by the
    // multi handle. It runs before the pool lock is taken, so other threads are not held up.
    void release(Slot s) {
        curl_easy_reset(s.easy);
        std::lock_guard lock(pool_mutex);
        idle.push_back(s);
    }
};

// The share makes DNS results and TLS sessions common to all slots; the callbacks receive the
// Shared pointer, which stays valid because unique_ptr keeps it at one address. The extra CA file
// is checked here, so a missing file fails at construction rather than at the first request.
HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
    global_init();
    shared_->share = curl_share_init();
    if (!shared_->share) throw Error("cannot create the connection share");
    auto set = [&](CURLSHoption opt, auto value) {
        CURLSHcode rc = curl_share_setopt(shared_->share, opt, value);
        if (rc != CURLSHE_OK) throw Error(curl_share_strerror(rc));
    };
    set(CURLSHOPT_LOCKFUNC, &Shared::lock);
    set(CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    set(CURLSHOPT_USERDATA, static_cast<void*>(shared_.get()));
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (options_.extra_ca_file && !std::filesystem::is_regular_file(*options_.extra_ca_file))
        throw Error("CA file not found: " + options_.extra_ca_file->string());
}

HttpClient::~HttpClient() = default;

StreamResult HttpClient::stream(const Request& request, BodySink& sink) const {
    // A URL that failed to parse in Request::get or post is refused before any slot is taken.
    if (!request.url)
        throw Error("invalid URL").add_context("error sending request for url (" + shown_url(request.url_text) + ")");

    // Query pairs go onto the parsed URL's text, which is parsed again (curl's
    // own query appending would lower-case the escapes); scheme and host stay.
    std::optional<Url> with_query;
    if (!request.query.empty()) {
        std::string text = request.url->text();
        std::size_t hash = text.find('#');
        std::string fragment = hash == std::string::npos ? "" : text.substr(hash);
        text.resize(text.size() - fragment.size());
        text += text.find('?') == std::string::npos ? '?' : '&';
        text += form_encode(request.query);
        with_query = Url::parse(text + fragment);
        if (!with_query) throw Error("invalid URL").add_context("error sending request for url (" + text + ")");
    }
    const Url& url = with_query ? *with_query : *request.url;
    auto* curlu = static_cast<CURLU*>(url.handle());
    const std::string& url_text = url.text();

    // An empty "Expect:" stops curl from waiting for a 100-continue before sending a body. For a
    // non-GET request without a content type, an empty "Content-Type:" removes curl's default form
    // type.
    Slist header_list;
    header_list.add("Expect:");
    if (!request.content_type.empty())
        header_list.add("Content-Type: " + request.content_type);
    else if (request.method != "GET")
        header_list.add("Content-Type:");
    for (const auto& [k, v] : request.headers) header_list.add(k + ": " + v);

    // Release hands the slot back on every exit, throws included. It is declared after
    // header_list, so the easy handle is reset before the header list it points to is freed.
    Slot slot = shared_->acquire();
    CURL* h = slot.easy;
    struct Release {
        Shared* shared;
        Slot slot;
        ~Release() { shared->release(slot); }
    } release{shared_.get(), slot};

    Transfer t;
    t.sink = &sink;
    t.easy = h;
    char errbuf[CURL_ERROR_SIZE] = {};

    // NOSIGNAL keeps curl off signals, which matters with several threads. Only https is allowed,
    // for the request and for any of its at most 10 redirects. Both callbacks receive the Transfer
    // above.
    curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CURLU, curlu);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (options_.extra_ca_file) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::filesystem::path*>(&*options_.extra_ca_file));
    }
    if (options_.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, options_.no_proxy->c_str());
    // POST uses curl's own method; any other method except GET is sent as a custom method name.
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // An explicit size lets bodies contain zero bytes. A POST with no body sends an empty one. The
    // body must stay alive through perform; it lives in the caller's Request.
    if (request.body || request.method == "POST") {
        const std::string* body = request.body ? &*request.body : nullptr;
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }

    // A stop signalled before the call throws "cancelled" without touching the network.
    if (request.stop && request.stop->stopped()) throw Error(std::string(cancelled_text));
    CURLcode rc = perform(slot, request.stop, t.stopped);

    if (t.failure) std::rethrow_exception(t.failure);
    // A curl error after the sink asked to end counts as success. Otherwise a stop gives
    // "cancelled", an unsupported protocol (an http URL or redirect) gets its own message, and
    // curl's detail text is preferred over the generic one. Failures before any answer name the
    // URL; later ones are body errors.
    if (rc != CURLE_OK && !t.enough) {
        if (t.stopped) throw Error(std::string(cancelled_text));
        std::string cause = rc == CURLE_UNSUPPORTED_PROTOCOL ? "URL scheme is not allowed"
                            : errbuf[0]                      ? errbuf
                                                             : curl_easy_strerror(rc);
        if (t.begun) throw Error(std::move(cause)).add_context("error decoding response body");
        throw Error(std::move(cause)).add_context("error sending request for url (" + url_text + ")");
    }
    // Answers that reached neither callback's begin, such as an unfollowed 3xx with no body, start
    // the sink here; a sink that refuses in begin, such as CollectSink over its limit, throws its
    // error.
    if (!t.begun && !t.guarded([&] { t.begin(); })) std::rethrow_exception(t.failure);

    StreamResult result;
    // The easy handle still holds this transfer's information, since the slot is only reset when
    // Release runs at return.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    result.url = effective ? effective : url_text;
    result.headers = std::move(t.headers);
    return result;
}

// An error status does not throw here; its body comes back cut at error_body_limit, and the caller
// can call error_for_status.
Response HttpClient::send(const Request& request) const {
    Response resp;
    CollectSink sink(resp.body, request.body_limit);
    StreamResult r = stream(request, sink);
    resp.status = r.status;
    resp.headers = std::move(r.headers);
    resp.url = std::move(r.url);
    return resp;
}

// An injected wait from the options comes first; otherwise a stop signal cuts the sleep short, and
// without one it is a plain sleep.
void HttpClient::retry_wait(std::chrono::milliseconds wait, StopSignal* stop) const {
    if (options_.retry_wait)
        options_.retry_wait(wait);
    else if (stop)
        stop->sleep_for(wait);
    else
        std::this_thread::sleep_for(wait);
}

// A shared const client: every copy of the handle uses the same share and slot pool.
HttpClientHandle build_http_client(ClientOptions options) {
    return std::make_shared<const HttpClient>(std::move(options));
}

}  // namespace qm::net
