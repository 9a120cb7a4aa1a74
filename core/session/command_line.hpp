#pragma once
// The Java command line of one start: memory flags, the user's JVM arguments,
// the version's JVM arguments, the main class and the game arguments, with the
// version templates' "${key}" placeholders filled in.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/game/install.hpp"
#include "core/session/login.hpp"
#include "core/store/instance.hpp"
#include "core/store/settings.hpp"

namespace qm::session {

namespace fs = std::filesystem;

struct LaunchPlan {
    fs::path java;
    std::vector<std::string> args;  // holds the access token: never log it
    fs::path game_dir;              // the working folder
};

// (key, value) pairs, applied in order.
using PlaceholderTable = std::vector<std::pair<std::string, std::string>>;

// Replaces every "${key}" of each entry in table order; the result of one
// entry is the input of the next. Unknown keys and other "$" stay.
std::string expand_placeholders(std::string_view text, const PlaceholderTable& table);

// The nineteen placeholders of a start.
PlaceholderTable launch_placeholders(const fs::path& data, const game::PreparedVersion& prepared,
                                     const LoginSession& login, std::string_view classpath);

// The library jars marked for the class path, in order, then the client jar,
// joined by ":"; of equal entries only the first. Fails with "bad version id"
// for a version id that is no plain name.
std::string launch_classpath(const fs::path& data, const game::PreparedVersion& prepared);

// "-Xmx<m>M" and "-Xms<m/4>M" (at least 256) for the instance's memory, else the default.
std::pair<std::string, std::string> memory_flags(const store::Instance& instance, const store::Settings& settings);

// The whole plan from an installed version and a session.
LaunchPlan build_launch_plan(const fs::path& data, const game::PreparedVersion& prepared, const LoginSession& login,
                             const store::Instance& instance, const store::Settings& settings);

}  // namespace qm::session
