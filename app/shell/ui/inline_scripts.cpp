/*
 * Finds the inline script bodies of an HTML page and turns bytes into policy hash sources. The
 * search runs on a lowercased copy so tags match in any case, but each body is cut from the
 * original text at the same offsets. The bytes that are hashed are therefore exactly what the page
 * contains.
 */
#include "app/shell/ui/inline_scripts.hpp"

#include <algorithm>
#include <cctype>

#include "core/crypto.hpp"

namespace qm::app::ui {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
    const std::string folded = lower(html);
    std::vector<std::string> bodies;
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) break;
        const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
        // Without a closing tag, the body runs to the end of the page.
        const std::size_t close = folded.find("</script", tag_end);
        const std::size_t body_end = close == std::string::npos ? folded.size() : close;
        // "<script" followed by a name character is another element (<scripts>).
        const char next = folded.size() > at + 7 ? folded[at + 7] : '>';
        const bool is_script = next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next));
        // The tag counts as external only when "src" follows whitespace, so an attribute such as
        // data-src does not exclude the body.
        if (is_script && tag.find(" src") == std::string_view::npos && tag.find("\tsrc") == std::string_view::npos &&
            tag.find("\nsrc") == std::string_view::npos) {
            // Example: `<script type="module">x()</script>` yields "x()".
            bodies.emplace_back(html.substr(tag_end + 1, body_end - tag_end - 1));
        }
        at = body_end;
    }
    return bodies;
}

std::string policy_hash(std::string_view bytes) {
    crypto::Hasher h(crypto::Algo::sha256);
    h.update(bytes);
    auto digest = h.finish();
    // Yields "'sha256-…'" with the standard base64 of the 32-byte digest, the form script-src
    // accepts.
    return "'sha256-" + crypto::base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
}

}  // namespace qm::app::ui
