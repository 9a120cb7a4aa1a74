#pragma once
// Known causes of a game's crash, found in its output and its exit status.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/json.hpp"

namespace qm::session {

struct CrashHint {
    // "java_too_old", "java_too_new", "out_of_memory", "duplicate_mods",
    // "missing_dependency", "incompatible_mods", "mod_conflict", "graphics" or "killed".
    std::string kind;
    std::optional<std::string> subject;  // 1 to 80 characters: the mod or class the log names

    bool operator==(const CrashHint&) const = default;
    // {"kind", "subject"} in this order; no subject is null.
    json::Value to_json() const;
};

// The first rule of a fixed, ordered table that matches the lines (oldest
// first), then the exit status; nothing when none matches.
std::optional<CrashHint> analyze_crash(const std::vector<std::string>& lines, std::optional<std::int32_t> exit_code);

}  // namespace qm::session
