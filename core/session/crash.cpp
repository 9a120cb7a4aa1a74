/*
 * Names a likely cause of a game's crash from its output lines and its exit status. Rules are
 * tried in a fixed order, and each rule scans every line before the next rule is tried, so an
 * earlier rule wins even when a later rule matches an earlier line. Small helpers find a pattern
 * and take the text after it, and clean_text or clean_word turns that text into an optional
 * subject of at most 80 characters.
 */
#include "core/session/crash.hpp"

#include <initializer_list>
#include <string_view>

#include "core/store/validators.hpp"

namespace qm::session {
namespace {

using Lines = std::vector<std::string>;
using Subject = std::optional<std::string>;

constexpr std::size_t subject_chars = 80;
// These are stripped at both ends after white space: `"fabric-api",` becomes fabric-api, and text
// made only of these characters gives no subject.
constexpr std::string_view subject_trim = "\"',.:`";

// Exit statuses of a game that was killed: SIGKILL (128 + 9), SIGSEGV
// (128 + 11, the access violation here) and the Windows access violation.
constexpr std::int32_t killed_statuses[] = {137, 139, -1073741819};

bool contains(std::string_view line, std::string_view pattern) { return line.find(pattern) != std::string_view::npos; }

bool any_line(const Lines& lines, std::initializer_list<std::string_view> patterns) {
    for (const auto& line : lines)
        for (auto pattern : patterns)
            if (contains(line, pattern)) return true;
    return false;
}

// The text after the first occurrence of `pattern`, or nothing.
std::optional<std::string_view> after(std::string_view line, std::string_view pattern) {
    auto at = line.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    return line.substr(at + pattern.size());
}

// Trims white space, then the quoting and punctuation characters, at both
// ends; keeps 80 characters; nothing when empty.
Subject clean_text(std::string_view text) {
    text = store::trim_white_space(text);
    auto first = text.find_first_not_of(subject_trim);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(subject_trim) - first + 1);
    return store::truncate_chars(text, subject_chars);
}

// clean_text of the first white-space separated word.
Subject clean_word(std::string_view text) {
    auto words = store::split_white_space(text);
    // No words, as for an empty or all-white-space text, clean to no subject.
    return clean_text(words.empty() ? std::string_view{} : words.front());
}

// The whole rest after the first "mods" is cleaned, not a single word; a line without "mods"
// yields no subject.
Subject duplicate_subject(std::string_view line) { return clean_text(after(line, "mods").value_or("")); }

// The five checks of a missing dependency, in order; nothing when none holds,
// else the subject they found (which may be none).
std::optional<Subject> missing_dependency(std::string_view line) {
    // The first of these four patterns found in the line wins, and the word right after it is the
    // subject.
    for (std::string_view pattern : {"Could not find required mod:", "requires mod ", "requires any version of ",
                                     "Missing or unsupported mandatory dependencies"})
        if (auto rest = after(line, pattern)) return clean_word(*rest);
    if (!contains(line, "Mod ") || !contains(line, " requires ") || !contains(line, " of ")) return std::nullopt;
    std::string_view part = *after(line, " requires ");
    // The part is cut at a second " requires " so that the " of " searched belongs to the first
    // requirement: "Mod foo requires 1.2 of bar" gives the part "1.2 of bar" and the subject bar.
    part = part.substr(0, part.find(" requires "));
    auto piece = after(part, " of ");
    // A " of " seen only outside that part still counts as a match, with no subject.
    if (!piece) return Subject{};
    return clean_word(piece->substr(0, piece->find(" of ")));
}

// "a.mixins.json:SomeMixin failed" yields SomeMixin, with the colon trimmed; "mixins.json" is
// tried before "Mixin config ".
Subject mixin_subject(std::string_view line) {
    if (auto rest = after(line, "mixins.json")) return clean_word(*rest);
    if (auto rest = after(line, "Mixin config ")) return clean_word(*rest);
    return std::nullopt;
}

CrashHint hint(std::string kind, Subject subject = std::nullopt) { return {std::move(kind), std::move(subject)}; }

}  // namespace

json::Value CrashHint::to_json() const {
    json::Value v = json::Value::object();
    v["kind"] = kind;
    v["subject"] = subject ? json::Value(*subject) : json::Value(nullptr);
    return v;
}

std::optional<CrashHint> analyze_crash(const Lines& lines, std::optional<std::int32_t> exit_code) {
    if (any_line(lines, {"UnsupportedClassVersionError"})) return hint("java_too_old");
    if (any_line(lines, {"has been compiled by a more recent version of the Java Runtime"})) return hint("java_too_old");
    if (any_line(lines, {"jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast to class java.net.URLClassLoader"}))
        return hint("java_too_new");
    for (std::string_view pattern : {"java.lang.OutOfMemoryError", "Java heap space", "GC overhead limit exceeded"})
        if (any_line(lines, {pattern})) return hint("out_of_memory");
    // The subject comes from the first line that names duplicate mods.
    for (const auto& line : lines)
        if (contains(line, "Duplicate mods") || contains(line, "Found duplicate mods"))
            return hint("duplicate_mods", duplicate_subject(line));
    // The first line that passes any dependency check decides, even when it yields no subject.
    for (const auto& line : lines)
        if (auto subject = missing_dependency(line)) return hint("missing_dependency", std::move(*subject));
    if (any_line(lines, {"Incompatible mods found"})) return hint("incompatible_mods");
    if (any_line(lines, {"Incompatible mod set"})) return hint("incompatible_mods");
    for (const auto& line : lines)
        if (contains(line, "Mixin apply failed") || contains(line, "InvalidMixinException") ||
            contains(line, "MixinApplyError"))
            return hint("mod_conflict", mixin_subject(line));
    for (std::string_view pattern : {"GLFW error", "Failed to create window", "Pixel format not accelerated"})
        if (any_line(lines, {pattern})) return hint("graphics");
    // The two words may sit on different lines.
    if (any_line(lines, {"OpenGL"}) && any_line(lines, {"not supported"})) return hint("graphics");
    // The status must equal one of the killed statuses exactly; a missing status never gives
    // "killed".
    if (exit_code)
        for (auto status : killed_statuses)
            if (*exit_code == status) return hint("killed");
    return std::nullopt;
}

}  // namespace qm::session
