#pragma once
// The small checks every name and path from outside passes before it becomes
// a path or a stored value (addresses are checked beside the URL type in net). Pure, except has_level_dat.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace qm::store {

namespace fs = std::filesystem;

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_id(std::string_view text) noexcept;
// One normal name component of 1 to 200 bytes: no separator of either kind, no
// drive prefix, not "." or "..", no NUL or other control character.
bool is_plain_file_name(std::string_view text) noexcept;
// A plain name ending (case-insensitively) in ".png", ".jpg" or ".webp".
bool is_screenshot_file_name(std::string_view text) noexcept;
// "icon-", one or more digits, ".", then "png", "jpg" or "webp".
bool is_icon_file_name(std::string_view text) noexcept;

// "png", "jpg", "webp", or nullopt, from a file's first bytes.
std::optional<std::string_view> image_kind(std::string_view bytes) noexcept;

// Whether folder/level.dat is a regular file (links followed).
bool has_level_dat(const fs::path& folder) noexcept;

// Joins a relative path from outside below `base`. "\" counts as a separator;
// a root, a drive prefix on any component, a UNC start, ".." and control
// characters fail with "unsafe path: <text with />"; nothing left to join
// fails with "empty path".
fs::path safe_join(const fs::path& base, std::string_view relative);

// Removes control characters (U+0000-U+001F, U+007F-U+009F) and keeps at most
// `max_chars` code points.
std::string strip_control_chars(std::string_view text, std::size_t max_chars);
// The text without Unicode white space (White_Space: ASCII space and
// U+0009-U+000D, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;
// The pieces between runs of Unicode white space (as above), empty ones dropped.
std::vector<std::string_view> split_white_space(std::string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text) noexcept;
// The text with every byte that does not belong to well-formed UTF-8 turned
// into U+FFFD.
std::string to_utf8_lossy(std::string_view text);
// Full Unicode lower case by the C library's table, whatever the process
// locale ("\u0130" becomes "i" and a combining dot above); malformed bytes
// become U+FFFD.
std::string to_lower_utf8(std::string_view text);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);
// The first `max_chars` code points.
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// The longest beginning of at most `max_bytes` bytes that ends on a character boundary.
std::string truncate_bytes(std::string_view text, std::size_t max_bytes);

std::string hex_lower(std::string_view bytes);

}  // namespace qm::store
