/*
 * Checks and reshapes text that comes from outside: instance ids, file names, relative paths,
 * image signatures and UTF-8 strings. A small decoder underlies the text helpers. decode_at checks
 * only the byte structure, while decode_valid also refuses overlong forms, surrogates and values
 * beyond U+10FFFF. Each malformed sequence steps one byte as U+FFFD, so every decoding loop moves
 * forward. Lowercasing beyond ASCII uses a C.UTF-8 locale built once; the process locale stays
 * untouched, and that locale is the only state kept.
 */
#include "core/store/validators.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <cwctype>

#include <locale.h>

#include "core/error.hpp"

namespace qm::store {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool has_drive_prefix(std::string_view s) { return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':'; }

// One normal component: no separator of either kind, no drive prefix, not "."
// or "..", no control character.
bool is_one_component(std::string_view s) {
    // A drive prefix such as "C:x" is refused on every platform, even where it would be an
    // ordinary name.
    if (s.empty() || s == "." || s == ".." || has_drive_prefix(s)) return false;
    for (unsigned char c : s)
        if (c == '/' || c == '\\' || is_control_byte(c)) return false;
    return true;
}

// Length of the UTF-8 lead byte's sequence; stray bytes count as one.
std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // Continuation bytes 0x80–0xBF and leads 0xF8–0xFF land here and count as a single byte.
    return 1;
}

// The code point at text[i] and its length in `length`; a malformed sequence
// is one byte of U+FFFD.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto lead = static_cast<unsigned char>(text[i]);
    length = char_length(lead);
    // An ASCII byte stands for itself; a stray continuation or an invalid lead becomes U+FFFD.
    if (length == 1) return lead < 0x80 ? lead : U'\uFFFD';
    if (i + length > text.size()) {
        length = 1;
        return U'\uFFFD';
    }
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            length = 1;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// As decode_at, but an overlong form, a surrogate or a value beyond U+10FFFF
// is malformed too.
char32_t decode_valid(std::string_view text, std::size_t i, std::size_t& length) {
    char32_t cp = decode_at(text, i, length);
    // least[length] is the smallest code point that needs that many bytes: C0 80 decodes to 0,
    // below 0x80, and counts as overlong.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length > 1 && (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
        length = 1;
        return U'\uFFFD';
    }
    return cp;
}

// The C library's Unicode case table, independent of the process locale.
locale_t utf8_locale() {
    // Built on the first call and shared after that; it is null where C.UTF-8 cannot be made, and
    // to_lower checks for that.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t to_lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    locale_t loc = utf8_locale();
    // Without that locale, non-ASCII code points stay as they are.
    if (loc == static_cast<locale_t>(nullptr)) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_white_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_id(std::string_view text) noexcept {
    // Between 1 and 64 bytes, drawn only from ASCII letters, digits, '-' and '_'.
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
    return true;
}

bool is_plain_file_name(std::string_view text) noexcept { return text.size() <= 200 && is_one_component(text); }

bool is_screenshot_file_name(std::string_view text) noexcept {
    // Only ASCII letters are folded for the extension test, so "SHOT.PNG" passes; ".png" alone, at
    // 4 bytes, passes too.
    if (!is_plain_file_name(text) || text.size() < 4) return false;
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".webp");
}

bool is_icon_file_name(std::string_view text) noexcept {
    constexpr std::string_view prefix = "icon-";
    // "icon-12.png" passes. "icon-.png" fails because the dot is at 0. "icon-1.PNG" fails because
    // the extension is case-sensitive. "icon-1.tar.png" fails because everything after the first
    // dot is "tar.png".
    if (!text.starts_with(prefix) || text.size() <= prefix.size()) return false;
    std::string_view rest = text.substr(prefix.size());
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    for (char c : rest.substr(0, dot))
        if (!is_ascii_digit(c)) return false;
    std::string_view ext = rest.substr(dot + 1);
    return ext == "png" || ext == "jpg" || ext == "webp";
}

std::optional<std::string_view> image_kind(std::string_view b) noexcept {
    static constexpr unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    // Only the leading bytes decide the kind; the file name plays no part.
    if (b.size() >= 8) {
        bool match = true;
        for (std::size_t i = 0; i < 8; ++i) match = match && byte(i) == png[i];
        if (match) return "png";
    }
    if (b.size() >= 3 && byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return "jpg";
    if (b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

bool has_level_dat(const fs::path& folder) noexcept {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, but a folder named
    // level.dat does not.
    return ::stat((folder / "level.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path safe_join(const fs::path& base, std::string_view relative) {
    // Backslashes become slashes first, so "a\..\b" is split and refused just like "a/../b".
    std::string converted(relative);
    for (char& c : converted)
        if (c == '\\') c = '/';
    auto unsafe = [&]() -> Error { return Error("unsafe path: " + converted); };

    // A leading root, or a network path ("//server").
    if (!converted.empty() && converted[0] == '/') throw unsafe();
    fs::path result = base;
    bool appended = false;
    std::size_t start = 0;
    // The "<=" lets the last part, after the final slash or with no slash at all, be handled. For
    // "a/b" the parts are "a" and "b", and start ends at 4.
    while (start <= converted.size()) {
        std::size_t end = converted.find('/', start);
        if (end == std::string::npos) end = converted.size();
        std::string_view part(converted.data() + start, end - start);
        start = end + 1;
        // Empty parts from "a//b" or a trailing slash are skipped, as are "." parts; "./" appends
        // nothing and ends in "empty path".
        if (part.empty() || part == ".") continue;
        // ".." is refused wherever it appears, even where it would stay inside base, as in
        // "a/../b".
        if (part == ".." || has_drive_prefix(part)) throw unsafe();
        for (unsigned char c : part)
            if (is_control_byte(c)) throw unsafe();
        result /= fs::path(std::string(part));
        appended = true;
    }
    if (!appended) throw Error("empty path");
    return result;
}

std::string strip_control_chars(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t kept = 0;
    // max_chars counts kept characters, not bytes; dropped control characters do not use up the
    // limit.
    for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The min stops a cut sequence at the end from reaching past the text.
        std::size_t n = std::min(char_length(lead), text.size() - i);
        bool control = is_control_byte(lead) ||
                       // U+0080..U+009F are C2 80..C2 9F in UTF-8.
                       (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
        if (!control) {
            out.append(text.substr(i, n));
            ++kept;
        }
        i += n;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t length = 0;
    while (!text.empty() && is_white_space(decode_at(text, 0, length))) text.remove_prefix(length);
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The last character must end exactly at the text's end, so with a stray byte after it, as
        // in C2 A0 80, nothing more is trimmed.
        if (!is_white_space(decode_at(text, start, length)) || start + length != text.size()) break;
        text.remove_suffix(length);
    }
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0, i = 0, length = 0;
    while (i < text.size()) {
        bool white = is_white_space(decode_at(text, i, length));
        if (white) {
            // Runs of white space produce no empty pieces. The pieces are views into text, so text
            // must outlive them.
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time.
        std::uint64_t word = 0;
        if (text.size() - i >= sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // The mask tests the high bit of every byte in the word; when all are clear, eight
            // ASCII bytes are skipped at once. memcpy avoids an unaligned read.
            if ((word & 0x8080808080808080ull) == 0) {
                i += sizeof word;
                continue;
            }
        }
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = decode_at(text, i, length);
        // decode_at reports length 1 for a stray byte, an invalid lead, a cut sequence or a bad
        // continuation byte.
        if (length == 1 || length != char_length(lead)) return false;  // stray or cut sequence
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    if (text.size() <= max_chars) return std::string(text);  // never more characters than bytes
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < max_chars; ++count)
        i += std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
    return std::string(text.substr(0, i));
}

std::string truncate_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // For "aé" (61 C3 A9) with max_bytes 2, text[2] is A9, so cut drops to 1 and the result is
    // "a": it may be shorter than the limit, but it never splits a character.
    std::size_t cut = max_bytes;
    // Step back over continuation bytes to the start of the straddling character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string to_utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    // Each malformed byte becomes three bytes of U+FFFD, so the output can grow beyond the
    // reserve.
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) append_utf8(out, decode_valid(text, i, n));
    return out;
}

std::string to_lower_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        char32_t cp = decode_valid(text, i, n);
        if (cp == U'\u0130') {  // capital I with dot: "i" and a combining dot above
            out += 'i';
            append_utf8(out, U'\u0307');
        } else {
            append_utf8(out, to_lower(cp));
        }
    }
    return out;
}

// The code point is written in the shortest form: U+00E9 gives C3 A9, and U+1F600 gives four bytes
// starting F0.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // Each byte gives two lowercase digits, high nibble first, so byte 0xAB gives "ab"; empty
    // input gives an empty string.
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

}  // namespace qm::store
