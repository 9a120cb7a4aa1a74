#pragma once
// Running work on the GTK main thread from any thread.

#include <glib.h>

#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace qm::app::shell {

// The thread that runs the GTK main loop; set once by the shell at start.
inline std::thread::id& main_thread_id() {
    static std::thread::id id;
    return id;
}

inline bool on_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

// Runs fn now when called on the main thread, else queues it on the main loop.
inline void on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs fn on the main thread and waits for its result.
template <class F>
auto on_main_wait(F&& fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    if (on_main_thread()) return fn();
    std::packaged_task<T()> task(std::forward<F>(fn));
    auto result = task.get_future();
    on_main([&task] { task(); });
    return result.get();
}

}  // namespace qm::app::shell
