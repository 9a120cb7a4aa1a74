#pragma once
// The one error type of the launcher: a message with layers of context.
// A failed command answers the whole chain, outermost context first, joined by ": ".
// The chain shows every control character as an escape (see shown_text), so
// that no name a message quotes can break it over lines or hide part of it.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm {

class Error : public std::exception {
public:
    explicit Error(std::string message);

    // Adds an outer layer of context.
    Error& add_context(std::string context);

    // The innermost message, without context.
    const std::string& message() const noexcept { return layers_.back(); }
    // Context layers, outermost first, followed by the message.
    const std::vector<std::string>& layers() const noexcept { return layers_; }
    // The whole chain joined by ": ", outermost first, as shown_text shows it.
    const std::string& chain() const noexcept { return chain_; }
    const char* what() const noexcept override { return chain_.c_str(); }

private:
    void rebuild();
    std::vector<std::string> layers_;  // outermost first; the message is last
    std::string chain_;
};

// The text with each control character (U+0000 to U+001F, U+007F to U+009F)
// and each line or paragraph separator (U+2028, U+2029) written as an
// escape: "\n", "\r" and "\t" as such, the others as "\x1b" or "\u0085". All
// other bytes stay as they are, "\" among them, so a text shown once more
// does not change.
std::string shown_text(std::string_view text);

// The operating system's message for an errno value.
Error os_error(int errnum);
// os_error(errno) with an outer context layer.
Error os_error(std::string_view context, int errnum);

// Runs fn; any error leaving it gets `context` as a new outer layer. Other
// standard exceptions are turned into an Error first so the chain stays whole.
template <class F>
auto with_context(std::string_view context, F&& fn) -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(fn)();
    } catch (Error& e) {
        e.add_context(std::string(context));
        throw;
    } catch (const std::exception& e) {
        Error wrapped(e.what());
        wrapped.add_context(std::string(context));
        throw wrapped;
    }
}

// The text a command answers for any exception.
std::string error_text(const std::exception& e);

}  // namespace qm
