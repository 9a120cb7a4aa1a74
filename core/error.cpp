#include "core/error.hpp"

#include <cstring>

namespace qm {

Error::Error(std::string message) {
    layers_.push_back(std::move(message));
    rebuild();
}

Error& Error::add_context(std::string context) {
    layers_.insert(layers_.begin(), std::move(context));
    rebuild();
    return *this;
}

void Error::rebuild() {
    chain_.clear();
    for (const auto& layer : layers_) {
        if (!chain_.empty()) chain_ += ": ";
        chain_ += layer;
    }
}

Error os_error(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

Error os_error(std::string_view context, int errnum) {
    Error e = os_error(errnum);
    e.add_context(std::string(context));
    return e;
}

std::string error_text(const std::exception& e) {
    if (const auto* qe = dynamic_cast<const Error*>(&e)) return qe->chain();
    return e.what();
}

}  // namespace qm
