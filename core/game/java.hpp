#pragma once
// Finding a Java executable for a launch: the places where one may be, the
// major version of each, and the choice by a fixed rule. Nothing is kept
// between calls.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop_signal.hpp"

namespace qm::game {

namespace fs = std::filesystem;

// The executable's file name on this platform.
inline constexpr std::string_view java_executable = "java";
// Where the system keeps its Java installations.
inline constexpr std::string_view system_jvm_dir = "/usr/lib/jvm";
// How long a "java -version" may take before it is killed and skipped.
inline constexpr std::chrono::seconds java_probe_limit{10};

// The candidate paths in probing order, duplicates kept, none checked for
// existence: the configured path (when not empty), <entry>/bin/java and then
// <entry>/jre.bundle/Contents/Home/bin/java for every entry of the runtimes
// folder, $JAVA_HOME/bin/java (only an absolute, valid UTF-8 value),
// <entry>/bin/java for every entry of the system folder, and "java" alone,
// which is looked up in the absolute entries of PATH when it is started.
std::vector<fs::path> find_java_candidates(const std::optional<std::string>& configured, const fs::path& runtimes,
                                           const fs::path& system_dir = fs::path(system_jvm_dir));

// The major version named by the "release" file of the installation the
// executable belongs to (two folders up), from its first "JAVA_VERSION=" line.
std::optional<std::uint32_t> read_release_major(const fs::path& java);

// The major version in the first double-quoted version string of a text:
// "1.8.0_301" gives 8, "17.0.2" gives 17, "21-ea" gives 21.
std::optional<std::uint32_t> parse_java_major(std::string_view text);

// The platform key of the runtime index.
std::string_view runtime_platform();

// The major version of one candidate: the release file of the installation
// its real file belongs to (links resolved, a bare name found in PATH as a
// start finds it), else what "java -version" writes to standard error.
// Nothing for a candidate that is not there, does not start, does not answer
// within java_probe_limit (it is killed with what it started) or names no
// version. A stop kills the running probe as well.
std::optional<std::uint32_t> java_major(const fs::path& candidate, const StopSignal* stop = nullptr);

// Chooses the Java for a required major version: the first candidate with
// exactly that major; for 9 and newer also the configured path when it is
// newer, else the lowest newer major found (the earliest among equals).
// Fails with "Java <n> or newer not found. Install it or set a Java path in
// the settings." or, for 8 and lower, "Java 8 not found. ...". Candidates
// that lead to the same real file are judged once. A stop abandons the search
// with "java search stopped".
fs::path probe_java(std::uint32_t required, const std::optional<std::string>& configured, const fs::path& runtimes,
                    const StopSignal* stop = nullptr, const fs::path& system_dir = fs::path(system_jvm_dir));

}  // namespace qm::game
