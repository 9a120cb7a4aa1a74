/*
 * Opens top-level GTK windows that each hold a WebKit view, serves the launcher's embedded pages
 * and its images through two custom URI schemes, carries commands from the page bridge to the core
 * handler and their answers back, pushes events into pages as scripts, relays file drags and runs
 * native file dialogs. GTK and WebKit objects are touched on the main thread: the public methods
 * called from workers post their work with on_main or on_main_wait. Impl holds the shared state,
 * above all the web context and the windows keyed by label. The constructor builds the context and
 * starts the sandbox trial; run then opens the main window, calls setup, asks for the start
 * answers and stays in gtk_main until the last window closes or exit is called.
 */
#include "app/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <vector>

#include "app/image_scheme.hpp"
#include "app/shell/bridge_script.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/ui/assets.hpp"
#include "app/shell/ui/config.hpp"
#include "app/shell/ui/drag_tracker.hpp"
#include "app/shell/ui/log_batches.hpp"
#include "app/shell/ui/start_answers.hpp"
#include "core/session/log_buffer.hpp"
#include "core/error.hpp"
#include "core/platform/process.hpp"

namespace qm::app::shell {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The origin plus "/", so a prefix test does not accept an address whose host merely continues the
// origin's text (say with ".other" after it).
std::string page_prefix() { return std::string(ui::page_origin) + "/"; }

// True for the bare origin or for any address below it; every bridge, scheme and navigation check
// on own pages goes through this.
bool is_own_page(std::string_view uri) { return uri.starts_with(page_prefix()) || uri == ui::page_origin; }

// Compact JSON that is also a valid script expression; bad UTF-8 is replaced.
std::string script_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Holds one GObject reference and drops it at scope exit, so each early return in text_at still
// releases the JSCValue. Copies are deleted so the reference is dropped exactly once.
template <class T>
struct GObjectRef {
    T* ptr = nullptr;
    explicit GObjectRef(T* p = nullptr) : ptr(p) {}
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// The body moves into a heap string owned by the GBytes, whose free function deletes it when its
// last reference goes, so the response stream can still read it after this returns. A
// "Content-Type" header is also set as the response's content type. The three local references are
// dropped once the request is finished.
void finish_request(WebKitURISchemeRequest* request, int status, const std::vector<std::pair<std::string, std::string>>& headers,
                    std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
    SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(list, name.c_str(), value.c_str());
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, list);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Ends the request with a permission-denied error instead of a response, so the page sees a failed
// load.
void refuse_request(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not available to this window");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Whether the web processes can run in WebKit's bubblewrap sandbox here: it
// needs user namespaces, and a web process started without them aborts. A
// trial run of bwrap decides; WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
// keeps it off.
bool sandbox_works() {
    // Only the exact value "1" skips the trial; any other value, or none, lets it run.
    const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    if (off && std::string_view(off) == "1") return false;
    try {
        // bwrap binds the root read-only, unshares every namespace and runs "true"; exit status 0
        // means the namespaces the sandbox needs can be made. Its output is discarded.
        auto trial = platform::Child::spawn({.program = "bwrap",
                                             .args = {"--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true"},
                                             .out = platform::Output::Null,
                                             .err = platform::Output::Null});
        return trial.wait() == 0;
    } catch (const std::exception&) {
        return false;  // no bwrap
    }
}

// The trial's answer, once start_sandbox_trial() has set it going.
std::future<bool>& sandbox_trial() {
    // A function-local static, so the future exists on first use; valid() tells whether a trial
    // has already been started.
    static std::future<bool> trial;
    return trial;
}

}  // namespace

void start_sandbox_trial() {
    // Called from main before the toolkit starts and again from make_context; the valid() test
    // turns the second call into a no-op, so the trial runs once.
    if (!sandbox_trial().valid()) sandbox_trial() = std::async(std::launch::async, sandbox_works);
}

// One top-level window, owned by Impl::windows under its label. Its address is the user data of
// its signal handlers and timer, so it stays at one place in memory for its whole life, which the
// unique_ptr in the map gives. `bridge` decides whether its page may send commands, read both
// schemes, get events and drag events.
struct GtkShell::Window {
    Impl* shell = nullptr;
    std::string label;
    bool bridge = false;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<bool(std::string_view)> navigation_filter;
    std::function<void()> on_destroyed;
    ui::DragTracker drag;  // files dragged onto the window
    // GLib source id of the pending delayed leave, 0 when none is pending.
    guint leave_timer = 0;
    bool page_started = false;                  // its first load has begun
    WebKitUserScript* start_answers = nullptr;  // for that first load
};

// Shared state of the shell. The windows map is read and changed by main-thread code: the public
// methods reach it through on_main or on_main_wait, and run and open_windows run on the thread the
// constructor recorded.
struct GtkShell::Impl {
    GtkShell* self = nullptr;
    fs::path data_dir;
    CommandHandler handler;
    WebKitWebContext* context = nullptr;
    // std::less<> lets find look up a string_view label without building a string.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    int exit_code = 0;
    bool automation = false;
    GTlsCertificate* test_ca = nullptr;  // trusted in addition, under automation only
    std::optional<fs::path> dialog_answer;  // under automation only
    // True while run is in its loop phase; on_destroy quits the loop only then, and exit clears it
    // before destroying windows so that only exit itself quits.
    bool running = false;
    // Set by exit; run then skips gtk_main when exit was called before the loop started, for
    // example during setup.
    bool quit_requested = false;
    // The trial's future can be read only once, so its answer is taken at the first open and this
    // flag keeps later opens from reading it again.
    bool sandbox_decided = false;
    // Holds one reference; set_window_icon replaces it and the destructor drops it.
    GdkPixbuf* icon = nullptr;
    // Game output waiting for the main loop, merged per instance.
    ui::LogBatches log_batches{session::log_buffer_lines};

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Linear search by view, for scheme and automation callbacks that only know the view; nullptr
    // when the view belongs to no open window, and the request is then refused.
    Window* find(WebKitWebView* view) {
        for (auto& [label, w] : windows)
            if (w->view == view) return w.get();
        return nullptr;
    }

    // ---- schemes ----

    static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
        // The path after the origin is the asset key: origin + "/index.html" looks up
        // "/index.html", the bare origin looks up an empty key.
        auto* impl = static_cast<Impl*>(data);
        Window* w = impl->find(webkit_uri_scheme_request_get_web_view(request));
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        // Windows without the bridge, and addresses outside the origin, get an error rather than a
        // response.
        if (!w || !w->bridge || !is_own_page(uri)) return refuse_request(request);
        try {
            auto asset = ui::find_asset(std::string_view(uri).substr(ui::page_origin.size()));
            if (!asset) return finish_request(request, 404, {{"Content-Type", "text/plain"}}, {});
            std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", asset->content_type}};
            // A Content-Security-Policy header is added only when the asset carries a policy.
            if (!asset->policy.empty()) headers.emplace_back("Content-Security-Policy", asset->policy);
            finish_request(request, 200, headers, std::move(asset->body));
        } catch (const std::exception& e) {
            std::cerr << "shell: serving " << uri << ": " << e.what() << "\n";
            // Any exception while serving becomes an empty 500 answer, logged with the address.
            finish_request(request, 500, {{"Content-Type", "text/plain"}}, {});
        }
    }

    // Images from the data folder go only to windows with the bridge; status, headers and body
    // come unchanged from serve_protocol_uri.
    static void on_image_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Window* w = impl->find(webkit_uri_scheme_request_get_web_view(request));
        if (!w || !w->bridge) return refuse_request(request);
        auto response = serve_protocol_uri(impl->data_dir, webkit_uri_scheme_request_get_uri(request));
        finish_request(request, response.status, response.headers, std::move(response.body));
    }

    void make_context() {
        // The web view's own storage sits beside the data folder, under the
        // application identifier, so the data folder holds only our files.
        const std::string id(ui::app_identifier);
        const std::string base = (fs::path(g_get_user_data_dir()) / id).string();
        const std::string cache = (fs::path(g_get_user_cache_dir()) / id).string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // The pages' fonts, pictures and preloads are kept and used again
        // rather than fetched and decoded anew for every use.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        // The constructor calls this, so the trial runs while the rest of start-up goes on.
        start_sandbox_trial();  // decided before the first view (open)

        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        const std::string page(ui::page_scheme), image(ui::image_scheme);
        // Both schemes count as secure, so their pages are secure contexts, and as CORS-enabled,
        // so a page on one scheme can fetch from the other.
        for (const auto& scheme : {page, image}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        }
        // `this` is the user data of both scheme handlers; the destructor drops the context before
        // impl_ itself is freed.
        webkit_web_context_register_uri_scheme(context, page.c_str(), on_page_request, this, nullptr);
        webkit_web_context_register_uri_scheme(context, image.c_str(), on_image_request, this, nullptr);
        if (automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        }
    }

    // ---- automation (tests only) ----

    // A page whose certificate the system does not trust: when the test CA
    // signed it, it is allowed for its host and loaded again; anything else
    // stays refused.
    static gboolean on_tls_errors(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                                  gpointer data) {
        Impl* impl = static_cast<Window*>(data)->shell;
        // A non-zero result of g_tls_certificate_verify holds the flags of what failed against the
        // test CA as the only anchor; any failure, or no test CA, leaves the refusal to WebKit.
        if (!impl->test_ca || g_tls_certificate_verify(cert, nullptr, impl->test_ca) != 0) return FALSE;
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
        if (!parsed) return FALSE;
        const gchar* host = g_uri_get_host(parsed);
        // An address with no host, or an empty one, is not allowed.
        const bool allowed = host && *host;
        if (allowed) {
            webkit_web_context_allow_tls_certificate_for_host(impl->context, cert, host);
            // The same address is loaded again now that the certificate is accepted for its host;
            // TRUE tells WebKit the error was handled.
            webkit_web_view_load_uri(view, uri);
        }
        g_uri_unref(parsed);
        return allowed ? TRUE : FALSE;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(ui::product_name).c_str());
        unsigned parts[3] = {0, 0, 0};
        // sscanf fills as many of the three numbers as it reads and leaves the rest at 0: "2.5"
        // gives 2, 5, 0.
        std::sscanf(std::string(ui::version_text).c_str(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
        webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
    }

    // The session's browsing context is the main window, opened again when it was closed.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        // Returns nullptr when the main window cannot be opened again, which fails the automation
        // request.
        auto* impl = static_cast<Impl*>(data);
        Window* main = impl->find(ui::MainWindow::label);
        if (!main) {
            if (auto error = impl->open(impl->self->main_window_spec()); !error.empty()) {
                std::cerr << "shell: automation: " << error << "\n";
                return nullptr;
            }
            main = impl->find(ui::MainWindow::label);
        }
        return main->view;
    }

    // ---- bridge ----

    // A command's answer, given exactly once: by the core or, when the core
    // drops the reply unanswered, by the destructor. `deliver` takes it on the
    // thread that answers.
    class AnswerOnce {
    public:
        // Shared between the page side and the core's reply callback; the destructor runs when the
        // last holder lets go, so a core that drops the reply without calling it still leaves the
        // page with an error answer.
        explicit AnswerOnce(Reply deliver) : deliver_(std::move(deliver)) {}
        ~AnswerOnce() { answer(false, "the command ended without an answer"); }
        AnswerOnce(const AnswerOnce&) = delete;
        AnswerOnce& operator=(const AnswerOnce&) = delete;

        void answer(bool ok, std::string body) {
            // The atomic exchange lets only the first answer through, even when the core and the
            // destructor answer on different threads; later calls are ignored.
            if (!answered_.exchange(true)) deliver_(ok, std::move(body));
        }

    private:
        Reply deliver_;
        std::atomic<bool> answered_{false};
    };

    // Hands a command to the core; its answer reaches `answer`.
    void run_command(const std::string& name, const std::string& args, const std::shared_ptr<AnswerOnce>& answer) {
        // The reply lambda holds the shared answer, keeping it alive as long as the core keeps the
        // reply. When the handler throws after already answering, the error answer here is
        // ignored.
        try {
            handler(name, args, [answer](bool ok, std::string body) { answer->answer(ok, std::move(body)); });
        } catch (const std::exception& e) {
            answer->answer(false, error_text(e));
        }
    }

    // The main page's start-up answers (app/shell/ui/start_answers.hpp),
    // asked for now and handed to the page's first load when they are in
    // before it begins; it asks for them itself otherwise.
    void give_start_answers() {
        Window* main = find(ui::MainWindow::label);
        if (!main || !main->bridge || main->page_started) return;
        auto answers = std::make_shared<ui::StartAnswers>();
        for (std::string_view command : ui::start_commands) {
            auto deliver = [this, answers, command](bool ok, std::string body) {
                if (!answers->give(command, ok, std::move(body))) return;
                on_main([this, answers] {
                    Window* w = find(ui::MainWindow::label);
                    if (!w || w->page_started || w->start_answers) return;
                    const std::string script = answers->script();
                    // The script runs in the top frame at document start, before the page's own
                    // scripts, so the page finds its answers when it starts.
                    w->start_answers =
                        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w->view),
                                                           w->start_answers);
                });
            };
            run_command(std::string(command), "{}", std::make_shared<AnswerOnce>(deliver));
        }
    }

    // Once the first load has begun, later loads ask for everything themselves.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // Committed is when the first load's content begins to arrive; from then on the
        // start-answers script is removed so a reload does not get the old answers.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        w->page_started = true;
        drop_start_answers(*w);
    }

    static void drop_start_answers(Window& w) {
        // Safe to call twice: the null test makes a second call do nothing; on_destroy calls it
        // too.
        if (!w.start_answers) return;
        webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(w.view), w.start_answers);
        webkit_user_script_unref(w.start_answers);
        w.start_answers = nullptr;
    }

    // One command's way back to the page, which hears "1" + JSON answer or
    // "0" + error text. The answer takes over the two references.
    static std::shared_ptr<AnswerOnce> reply_to_page(WebKitScriptMessageReply* reply, JSCContext* js) {
        // The reply and the JavaScript context get a reference each, because the answer may come
        // later and from another thread. The answer is posted to the main thread, where the string
        // goes back and both references are dropped. For example ok with body {"a":1} reaches the
        // page as 1{"a":1}, which the bridge script parses after the first character; an error "no
        // such command" arrives as 0no such command and rejects with "no such command".
        webkit_script_message_reply_ref(reply);
        g_object_ref(js);
        return std::make_shared<AnswerOnce>([reply, js](bool ok, std::string body) {
            on_main([reply, js, text = (ok ? "1" : "0") + std::move(body)] {
                JSCValue* value = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        });
    }

    static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->shell;
        // The pending answer is made first, so every return path below answers exactly once, and
        // the destructor covers anything else.
        auto pending = reply_to_page(reply, jsc_value_get_context(message));
        const char* uri = webkit_web_view_get_uri(w->view);
        // The check is on the address the view shows now, so only the launcher's own pages can run
        // commands.
        if (!uri || !is_own_page(uri)) {
            pending->answer(false, "commands are only accepted from the launcher's own pages");
            return TRUE;
        }
        // The bridge script posts an array [name, JSON arguments]; anything else is refused.
        if (!jsc_value_is_array(message)) {
            pending->answer(false, "malformed command message");
            return TRUE;
        }
        // nullopt when the element is not a string; jsc_value_to_string gives a newly allocated
        // copy, freed once copied into the std::string.
        auto text_at = [&](unsigned index) {
            GObjectRef<JSCValue> item(jsc_value_object_get_property_at_index(message, index));
            if (!jsc_value_is_string(item.ptr)) return std::optional<std::string>();
            char* raw = jsc_value_to_string(item.ptr);
            std::optional<std::string> out(raw);
            g_free(raw);
            return out;
        };
        auto name = text_at(0), args = text_at(1);
        if (!name || !args) {
            pending->answer(false, "malformed command message");
            return TRUE;
        }
        impl->run_command(*name, *args, pending);
        return TRUE;
    }

    // script_json of the event name gives a quoted JSON string, which is also a valid script
    // string: event "x" with payload {"n":1} runs window.__quillmarshEmit &&
    // window.__quillmarshEmit("x", {"n":1});. The guard keeps a page whose bridge script has not
    // run yet from throwing. The result is not awaited.
    void emit_to_window(Window& w, std::string_view event, const json& payload) {
        if (!w.bridge) return;
        const std::string script =
            "window.__quillmarshEmit && window.__quillmarshEmit(" + script_json(json(event)) + ", " + script_json(payload) + ");";
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // ---- navigation ----

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<Window*>(data);
        // Requests for a new window are always ignored, whatever the window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Returning FALSE leaves the decision to WebKit's default; returning TRUE after ignore
        // blocks the navigation. Decisions other than navigation, such as responses, take the
        // default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A missing address becomes empty, which fails the origin and https checks.
        const std::string_view uri = raw ? raw : "";
        // Pages with the bridge stay on our origin; other windows follow their
        // filter, or load https only.
        bool allowed = false;
        if (w->bridge) {
            allowed = is_own_page(uri);
        } else if (w->navigation_filter) {
            // A filter that throws counts as a refusal, since `allowed` stays false.
            try {
                allowed = w->navigation_filter(uri);
            } catch (const std::exception& e) {
                std::cerr << "shell: navigation filter of " << w->label << ": " << e.what() << "\n";
            }
        } else {
            allowed = uri.starts_with("https://");
        }
        if (allowed) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        // Every permission request a page makes is denied.
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // ---- drag and drop ----

    void send_drag(Window& w, const std::optional<ui::DragEvent>& event) {
        if (!event) return;
        json payload = nullptr;
        if (event->name != ui::drag_leave_event)
            payload = json{{"paths", event->paths}, {"position", {{"x", event->x}, {"y", event->y}}}};
        emit_to_window(w, event->name, payload);
    }

    static void stop_leave_timer(Window& w) {
        // Removing with id 0 is avoided; the id is cleared either way so a later call finds
        // nothing pending.
        if (w.leave_timer) g_source_remove(w.leave_timer);
        w.leave_timer = 0;
    }

    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // A motion means the pointer is back over the window, so a leave still waiting is
        // cancelled.
        stop_leave_timer(*w);
        w->shell->send_drag(*w, w->drag.motion(x, y));
        return FALSE;  // WebKit's own handling goes on
    }

    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                             gpointer data) {
        auto* w = static_cast<Window*>(data);
        gchar** uris = gtk_selection_data_get_uris(selection);
        // No URI list in the selection: nothing reaches the tracker.
        if (!uris) return;
        std::vector<std::string> paths;
        for (gchar** u = uris; *u; ++u) {
            // Non-local URIs make g_filename_from_uri fail and are skipped, so the list given to
            // the tracker may be empty.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {  // local files only
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
        w->shell->send_drag(*w, w->drag.data(std::move(paths)));
    }

    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (!w->drag.leave()) return;
        // GTK sends a leave just before a drop: only a leave without a drop reaches the page.
        w->leave_timer = g_timeout_add(
            80,
            [](gpointer p) -> gboolean {
                auto* win = static_cast<Window*>(p);
                win->leave_timer = 0;
                win->shell->send_drag(*win, win->drag.leave_expired());
                return G_SOURCE_REMOVE;
            },
            w);
    }

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
        auto* w = static_cast<Window*>(data);
        stop_leave_timer(*w);
        w->shell->send_drag(*w, w->drag.drop(x, y));
        return FALSE;  // the page's own drop event still runs
    }

    // ---- windows ----

    static void on_view_close(WebKitWebView*, gpointer data) {
        // The page closing itself destroys the GTK window, which then goes through on_destroy.
        gtk_widget_destroy(static_cast<Window*>(data)->window);
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->shell;
        // Timer and start-answers script go first, while the Window still exists.
        stop_leave_timer(*w);
        drop_start_answers(*w);
        // Late messages or signals must not reach the Window freed below.
        g_signal_handlers_disconnect_by_data(w->view, w);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
        // The handler is moved out first because erasing the map entry frees the Window and the
        // function with it; it then runs with the window already gone from the map, so has_window
        // reports false inside it.
        auto destroyed = std::move(w->on_destroyed);
        impl->windows.erase(w->label);  // w is gone from here on
        if (destroyed) {
            try {
                destroyed();
            } catch (const std::exception& e) {
                std::cerr << "shell: window destroyed handler: " << e.what() << "\n";
            }
        }
        // The loop quits only when the last window closed while run is in its loop and a loop is
        // actually running.
        if (impl->windows.empty() && impl->running && gtk_main_level() > 0) gtk_main_quit();
    }

    WebKitUserContentManager* make_content_manager(Window& w) {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // Windows without the bridge get a bare manager: no message handler and no bridge script.
        if (!w.bridge) return ucm;
        const std::string handler(bridge_handler_name);
        // Registered in the default script world; the reply signal's detail is the handler name,
        // and its user data is the Window.
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr);
        g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_command), &w);
        const std::string script(bridge_script);
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, user);
        webkit_user_script_unref(user);
        return ucm;
    }

    // Hands one of the launcher's pages to the view from memory, its policy
    // inside the page; false when it cannot. The first frame then waits on no
    // answer of the page scheme, which this thread gives and which the
    // window's first drawing holds up just then. The page keeps its address,
    // so its files, a reload and its links still go through the scheme.
    static bool load_from_memory(WebKitWebView* view, const std::string& uri) {
        // Only pages of the launcher's origin whose asset key ends in ".html" qualify; if
        // page_with_policy yields nothing, the caller loads the address normally.
        if (!is_own_page(uri)) return false;
        auto page = ui::find_asset(std::string_view(uri).substr(ui::page_origin.size()));
        if (!page || !page->key.ends_with(".html")) return false;
        auto text = ui::page_with_policy(*page);
        if (!text) return false;
        GBytes* bytes = g_bytes_new(text->data(), text->size());
        // The address is passed as the base URI, so relative files and the page's origin stay
        // those of the scheme.
        webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", uri.c_str());
        g_bytes_unref(bytes);
        return true;
    }

    // The window itself in the page's background: the web view draws nothing
    // until its web process has painted (hundreds of milliseconds after the
    // window shows, seconds on a busy machine), and the theme's light window
    // colour would show through until then.
    static void paint_background(GtkWidget* window, const GdkRGBA& colour) {
        gchar* rgb = gdk_rgba_to_string(&colour);
        const std::string css = std::string("window { background-color: ") + rgb + "; }";
        g_free(rgb);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
        // Application priority puts this rule above the theme's colour; the style context keeps
        // its own reference, so ours is dropped.
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }

    // Returns an error text, empty when the window opened.
    std::string open(const WindowSpec& spec) {
        // Every check comes before anything is created, so a refused spec leaves no state behind.
        if (find(spec.label)) return "a window labelled " + spec.label + " is already open";
        std::string uri = spec.url;
        // An address without "://" is a page of the launcher: "settings.html" and "/settings.html"
        // both become page_prefix() + "settings.html".
        if (uri.find("://") == std::string::npos) uri = page_prefix() + (uri.starts_with('/') ? uri.substr(1) : uri);
        if (spec.bridge && !ui::has_window_capability(spec.label))
            return "no window capability covers the label " + spec.label;
        if (spec.bridge && !is_own_page(uri)) return "a window with the bridge only shows the launcher's own pages";

        auto owned = std::make_unique<Window>();
        Window& w = *owned;
        w.shell = this;
        w.label = spec.label;
        w.bridge = spec.bridge;
        w.navigation_filter = spec.navigation_filter;
        w.on_destroyed = spec.on_destroyed;
        // The window is in the map before its view exists, so scheme requests of its first load
        // find it.
        windows.emplace(spec.label, std::move(owned));

        // WebKit starts its processes with the first view, and the sandbox
        // can only be chosen before that: the trial has run meanwhile.
        if (!sandbox_decided) {
            sandbox_decided = true;
            // get() waits here if the trial is still running, then enables the sandbox only when
            // bwrap succeeded.
            if (sandbox_trial().get()) webkit_web_context_set_sandbox_enabled(context, TRUE);
        }
        WebKitUserContentManager* ucm = make_content_manager(w);
        w.view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        // The view holds the manager from here, so our reference is dropped.
        g_object_unref(ucm);
        WebKitSettings* settings = webkit_web_view_get_settings(w.view);
        // Developer tools, script-opened windows and swipe navigation are all off.
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        GdkRGBA background;
        // An empty or unparsable background falls back to a fixed dark colour, used for both the
        // view and the window.
        if (!gdk_rgba_parse(&background, spec.background.c_str())) gdk_rgba_parse(&background, "#0f1115");
        webkit_web_view_set_background_color(w.view, &background);

        w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        paint_background(w.window, background);
        gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
        // Minimum-size hints are set only when the spec gives a minimum.
        if (spec.min_width > 0 || spec.min_height > 0) {
            GdkGeometry geometry{};
            geometry.min_width = spec.min_width;
            geometry.min_height = spec.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        // A window opened after set_window_icon gets the same icon.
        if (icon) gtk_window_set_icon(GTK_WINDOW(w.window), icon);
        gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

        // Every handler gets &w, valid while its map entry lives; on_destroy disconnects the
        // view's and the manager's handlers before the entry goes.
        g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
        g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), &w);
        g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
        g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), &w);
        // The TLS handler is connected only when a test CA was loaded, so without it the refusal
        // stays WebKit's.
        if (test_ca) g_signal_connect(w.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &w);
        if (w.bridge) {
            g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
            g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
            g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
            g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
            g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
        }

        // Bridge pages try the in-memory load first; other windows, or a page that cannot be
        // loaded that way, load by address.
        if (!w.bridge || !load_from_memory(w.view, uri)) webkit_web_view_load_uri(w.view, uri.c_str());
        gtk_widget_show_all(w.window);
        return {};
    }

    // ---- dialogs ----

    std::optional<fs::path> run_dialog(GtkFileChooserAction action, std::string title, std::string suggested,
                                       std::vector<FileFilter> filters) {
        // It blocks until a main-thread callback answers, so calling it on the main thread could
        // never return; under automation the fixed answer is returned without a dialog.
        if (on_main_thread()) throw Error("file dialogs cannot be opened from the main thread");
        if (dialog_answer) return dialog_answer;
        using Result = std::promise<std::optional<fs::path>>;
        auto result = std::make_shared<Result>();
        auto answer = result->get_future();
        on_main([this, action, title = std::move(title), suggested = std::move(suggested),
                 filters = std::move(filters), result] {
            Window* main = find(ui::MainWindow::label);
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                title.c_str(), main ? GTK_WINDOW(main->window) : nullptr, action, nullptr, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            for (const auto& f : filters) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.name.c_str());
                for (const auto& ext : f.extensions) {
                    // Each extension is added as given and upper-cased: "png" adds *.png and
                    // *.PNG; an extension already upper-case is added once.
                    std::string upper = ext;
                    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                    if (upper != ext) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
                }
                gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
            }
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
            }
            // A heap copy of the shared promise goes with the handler, and the closure's destroy
            // notify deletes it, so the promise outlives the lambda that posted the dialog.
            auto* slot = new std::shared_ptr<Result>(result);
            g_signal_connect_data(
                dialog, "response",
                G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                    auto& promise = **static_cast<std::shared_ptr<Result>*>(p);
                    std::optional<fs::path> chosen;
                    // Any response but accept, such as cancel or closing the dialog, yields
                    // nullopt.
                    if (response == GTK_RESPONSE_ACCEPT) {
                        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d))) {
                            if (char* path = g_file_get_path(file)) {  // null for a file that is not local
                                chosen = fs::path(path);
                                g_free(path);
                            }
                            g_object_unref(file);
                        }
                    }
                    promise.set_value(std::move(chosen));
                    // The reference from gtk_file_chooser_native_new is dropped only after the
                    // response, so the dialog lives while it is shown.
                    g_object_unref(d);
                }),
                slot, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Result>*>(p); }, GConnectFlags(0));
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
        // The worker thread waits here until the user answers.
        return answer.get();
    }
};

GtkShell::GtkShell(fs::path data_dir, CommandHandler handler, bool automation, std::optional<fs::path> test_ca)
    : impl_(std::make_unique<Impl>()) {
    // The constructing thread is recorded as the main thread, so the shell is built on the thread
    // that later runs the GTK loop.
    main_thread_id() = std::this_thread::get_id();
    impl_->self = this;
    impl_->automation = automation;
    // The test CA is read only under automation; a file that cannot be read makes construction
    // fail.
    if (automation && test_ca) {
        GError* error = nullptr;
        impl_->test_ca = g_tls_certificate_new_from_file(test_ca->c_str(), &error);
        if (!impl_->test_ca) {
            std::string why = error ? error->message : "unreadable";
            if (error) g_error_free(error);
            throw std::runtime_error("test CA " + test_ca->string() + ": " + why);
        }
    }
    // The fixed dialog answer is taken only under automation and only when the variable is
    // non-empty.
    if (const char* answer = std::getenv(std::string(test_dialog_variable).c_str()); automation && answer && *answer)
        impl_->dialog_answer = fs::path(answer);
    impl_->data_dir = std::move(data_dir);
    impl_->handler = std::move(handler);
    // Program and application names are set before the first window exists.
    g_set_prgname(std::string(ui::package_name).c_str());
    g_set_application_name(std::string(ui::product_name).c_str());
    impl_->make_context();
}

GtkShell::~GtkShell() {
    // Each pointer owns one reference; the windows in impl_ are freed after this body, with impl_.
    if (impl_->icon) g_object_unref(impl_->icon);
    if (impl_->test_ca) g_object_unref(impl_->test_ca);
    if (impl_->context) g_object_unref(impl_->context);
}

WindowSpec GtkShell::main_window_spec() {
    // Built from the ui::MainWindow constants; open_windows and the automation session both open
    // the main window from it.
    WindowSpec main;
    main.label = ui::MainWindow::label;
    main.title = ui::product_name;
    main.url = ui::MainWindow::page;
    main.width = ui::MainWindow::width;
    main.height = ui::MainWindow::height;
    main.min_width = ui::MainWindow::min_width;
    main.min_height = ui::MainWindow::min_height;
    main.background = ui::MainWindow::background;
    return main;
}

void GtkShell::open_windows() {
    // Does nothing when the main window is already open; an error from open becomes an exception.
    if (impl_->find(ui::MainWindow::label)) return;
    if (auto error = impl_->open(main_window_spec()); !error.empty()) throw Error(error);
}

int GtkShell::run(const std::function<void()>& setup) {
    open_windows();
    // The order matters: the window is open before setup, and the start commands go out after it.
    impl_->running = true;
    // The page's first command can only arrive from the running loop, after this.
    setup();
    impl_->give_start_answers();
    // gtk_main is skipped when every window already closed or exit ran during setup; the result is
    // 0 unless exit set a code.
    if (!impl_->windows.empty() && !impl_->quit_requested) gtk_main();
    impl_->running = false;
    return impl_->exit_code;
}

void GtkShell::open_window(const WindowSpec& spec) {
    // on_main_wait returns the error text from the main thread, which becomes an exception here;
    // `spec` is captured by reference because the call waits.
    if (auto error = on_main_wait([this, &spec] { return impl_->open(spec); }); !error.empty()) throw Error(error);
}

bool GtkShell::has_window(std::string_view label) {
    // The lookup runs on the main thread and the caller waits for its answer.
    return on_main_wait([this, label = std::string(label)] { return impl_->find(label) != nullptr; });
}

void GtkShell::close_window(std::string_view label) {
    // Posted without waiting; an unknown label is ignored, as in the other window calls below.
    on_main([this, label = std::string(label)] {
        if (Window* w = impl_->find(label)) gtk_widget_destroy(w->window);
    });
}

void GtkShell::focus_window(std::string_view label) {
    on_main([this, label = std::string(label)] {
        if (Window* w = impl_->find(label)) gtk_window_present(GTK_WINDOW(w->window));
    });
}

void GtkShell::minimize_window(std::string_view label) {
    on_main([this, label = std::string(label)] {
        if (Window* w = impl_->find(label)) gtk_window_iconify(GTK_WINDOW(w->window));
    });
}

void GtkShell::unminimize_window(std::string_view label) {
    on_main([this, label = std::string(label)] {
        if (Window* w = impl_->find(label)) {
            // Deiconify restores the window; present then raises it and gives it focus.
            gtk_window_deiconify(GTK_WINDOW(w->window));
            gtk_window_present(GTK_WINDOW(w->window));
        }
    });
}

void GtkShell::set_window_icon(std::string_view label, const std::vector<std::uint8_t>& rgba, int width, int height) {
    // The buffer must hold exactly 4 bytes per pixel: 32 x 32 needs 4096 bytes; zero or negative
    // sizes are refused before the main thread is asked.
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4)
        throw Error("icon pixels do not match " + std::to_string(width) + " x " + std::to_string(height) + " RGBA");
    auto error = on_main_wait([this, label = std::string(label), &rgba, width, height]() -> std::string {
        Window* w = impl_->find(label);
        if (!w) return "no window labelled " + label;
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        // Straight RGBA with alpha, 8 bits per sample, rows of width * 4 bytes with no padding;
        // the pixbuf keeps the bytes it needs, so the local reference is dropped.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
        g_bytes_unref(bytes);
        gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
        if (impl_->icon) g_object_unref(impl_->icon);
        // The pixbuf's reference passes to impl_->icon, dropping the previous icon.
        impl_->icon = pixbuf;  // later windows (console) get it too
        return {};
    });
    if (!error.empty()) throw Error(error);
}

void GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    if (event == "game-log") {
        // payload[0] is the instance id. The first line of a batch posts one main-thread take;
        // lines joined later are merged into that batch and leave with the take already posted; a
        // refused line is sent alone below.
        switch (impl_->log_batches.add(payload)) {
            case ui::LogBatches::Added::first:
                on_main([this, id = payload[0].get<std::string>()] {
                    const json lines = impl_->log_batches.take(id);
                    // A null take means nothing is left for that instance, so nothing is sent.
                    if (lines.is_null()) return;
                    for (auto& [label, w] : impl_->windows) impl_->emit_to_window(*w, "game-log", lines);
                });
                return;
            case ui::LogBatches::Added::joined: return;
            case ui::LogBatches::Added::refused: break;  // sent as it is
        }
    }
    on_main([this, event = std::string(event), payload] {
        for (auto& [label, w] : impl_->windows) impl_->emit_to_window(*w, event, payload);
    });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
    on_main([this, label = std::string(label), event = std::string(event), payload] {
        if (Window* w = impl_->find(label)) impl_->emit_to_window(*w, event, payload);
    });
}

std::optional<fs::path> GtkShell::pick_file(std::string_view title, const std::vector<FileFilter>& filters) {
    // Blocks the calling worker until the user answers; nullopt when cancelled or not a local
    // file.
    return impl_->run_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), {}, filters);
}

std::optional<fs::path> GtkShell::save_file(std::string_view title, std::string_view suggested_name,
                                            const std::vector<FileFilter>& filters) {
    return impl_->run_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), std::string(suggested_name), filters);
}

void GtkShell::exit(int code) {
    // Runs on the main thread; the code is what run returns.
    on_main([this, code] {
        impl_->exit_code = code;
        // Cleared first, so on_destroy does not quit the loop for the windows closed here.
        impl_->running = false;
        std::vector<GtkWidget*> open;
        // Widgets are collected first because each destroy erases its map entry through
        // on_destroy, which would break iterating the map.
        for (auto& [label, w] : impl_->windows) open.push_back(w->window);
        for (GtkWidget* window : open) gtk_widget_destroy(window);
        // Makes run skip gtk_main when exit comes before the loop; otherwise the loop is quit
        // once, here.
        impl_->quit_requested = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

}  // namespace qm::app::shell
