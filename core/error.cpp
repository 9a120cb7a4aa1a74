/*
 * Keeps an Error's context layers and their joined display text, escaping control characters so a
 * message stays on one line; os_error turns errno values into Errors.
 */
#include "core/error.hpp"

#include <cstring>

namespace qm {

Error::Error(std::string message) {
    layers_.push_back(std::move(message));
    rebuild();
}

Error& Error::add_context(std::string context) {
    // Context goes in front because layers_ keeps the outermost first, and the chain is rebuilt on
    // every change so chain() and what() stay current.
    layers_.insert(layers_.begin(), std::move(context));
    rebuild();
    return *this;
}

void Error::rebuild() {
    chain_.clear();
    for (const auto& layer : layers_) {
        if (!chain_.empty()) chain_ += ": ";
        // Example: layers "read x" and "No such file" give "read x: No such file".
        chain_ += shown_text(layer);
    }
}

std::string shown_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes past the end read as 0, which matches no multi-byte case, so a cut-off sequence is
        // copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080 to U+009F
            out += {'\\', 'u', '0', '0', hex[next >> 4], hex[next & 0xf]};
            ++i;
        } else if (c == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {  // U+2028, U+2029
            out += third == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Error os_error(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    // Example: errnum 2 gives the system text followed by " (os error 2)".
    return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

Error os_error(std::string_view context, int errnum) {
    Error e = os_error(errnum);
    e.add_context(std::string(context));
    return e;
}

std::string error_text(const std::exception& e) {
    // An Error answers its escaped chain; any other exception answers its what() unchanged.
    if (const auto* qe = dynamic_cast<const Error*>(&e)) return qe->chain();
    return e.what();
}

}  // namespace qm
