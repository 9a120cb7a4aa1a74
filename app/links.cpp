#include "app/links.hpp"

#include <cstdint>
#include <optional>

#include "core/net/url.hpp"

namespace qm::app {
namespace {

// Unicode White_Space or general category Cc.
bool is_space_or_control(char32_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The next code point of valid UTF-8, advancing `i`; nullopt for invalid bytes.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < min_for_len[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += len;
    return c;
}

}  // namespace

bool is_openable_link(std::string_view url) {
    if (url.size() > 2000) return false;
    for (std::size_t i = 0; i < url.size();) {
        auto c = next_code_point(url, i);
        if (!c || is_space_or_control(*c)) return false;
    }
    // The handler gets the text as written, not the parsed form: a backslash,
    // which the parser reads as "/", could lead another reader to another host.
    if (url.find('\\') != std::string_view::npos) return false;
    auto parsed = net::Url::parse(url);
    return parsed && parsed->scheme() == "https";
}

}  // namespace qm::app
