#include "core/game/java.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/error.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/validators.hpp"

namespace qm::game {
namespace {

// A release file is a few KiB; anything far larger is not one.
constexpr std::size_t release_file_cap = 1 << 20;

// One or more ASCII digits with a value below 2^32.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::path> list_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

// The parent of a path that has one ("java" has "", "/" and "" have none).
std::optional<fs::path> parent_of(const fs::path& p) {
    if (p.relative_path().empty()) return std::nullopt;
    return p.parent_path();
}

// Paths compared component by component: repeated separators, "." parts
// after the first and a trailing separator make no difference.
bool same_path(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        for (const auto& part : p) {
            if (part.empty() || (part == "." && !out.empty())) continue;
            out.push_back(part);
        }
        return out;
    };
    return parts(a) == parts(b);
}

// Where a candidate leads. The file starting it would run, with every link
// resolved: a name without "/" is looked up in PATH the way a start looks it
// up. `missing` when there is no such file, so a start could only fail;
// `unresolved` when the path could not be worked out for another reason, and
// the candidate is then judged as it is given.
struct RealFile {
    enum { found, missing, unresolved } state;
    fs::path path;
};

RealFile real_file(const fs::path& candidate) {
    fs::path executable = candidate;
    if (candidate.native().find('/') == std::string::npos) {
        auto found = platform::find_in_path(candidate.native());
        if (!found) return {RealFile::missing, {}};
        executable = std::move(*found);
    }
    std::error_code ec;
    fs::path real = fs::canonical(executable, ec);
    if (!ec) return {RealFile::found, std::move(real)};
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return {RealFile::missing, {}};
    return {RealFile::unresolved, {}};
}

// The major version of a candidate that is there: the release file of the
// installation its real file belongs to, else its "-version" banner. The
// start keeps the candidate's own name, as the launch itself would use it.
std::optional<std::uint32_t> judge(const fs::path& candidate, const RealFile& real, const StopSignal* stop) {
    if (auto major = read_release_major(real.state == RealFile::found ? real.path : candidate)) return major;

    platform::SpawnOptions options;
    options.program = candidate;
    options.args = {"-version"};
    options.out = platform::Output::Null;
    options.err = platform::Output::Pipe;
    platform::RunResult result;
    try {
        result = platform::run(options, {stop, java_probe_limit});
    } catch (const Error&) {
        // Most candidates are places where no Java is installed: skipped.
        return std::nullopt;
    }
    switch (result.outcome.end) {
        case platform::End::Exited:
            // The exit code does not matter; the banner goes to standard error.
            return parse_java_major(result.err);
        case platform::End::TimedOut:
            std::fprintf(stderr, "java probe: %s gave no answer within %lld s, skipped\n", candidate.c_str(),
                         static_cast<long long>(java_probe_limit.count()));
            return std::nullopt;
        case platform::End::Stopped:
            break;  // the caller sees its stop signal
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> find_java_candidates(const std::optional<std::string>& configured, const fs::path& runtimes,
                                           const fs::path& system_dir) {
    std::vector<fs::path> out;
    if (configured && !configured->empty()) out.emplace_back(*configured);
    const auto runtime_entries = list_entries(runtimes);
    for (const auto& entry : runtime_entries) out.push_back(entry / "bin" / java_executable);
    for (const auto& entry : runtime_entries) out.push_back(entry / "jre.bundle/Contents/Home/bin" / java_executable);
    // A relative JAVA_HOME would make the working folder decide which program runs.
    if (const char* home = std::getenv("JAVA_HOME"); home && store::is_valid_utf8(home) && fs::path(home).is_absolute())
        out.push_back(fs::path(home) / "bin" / java_executable);
    for (const auto& entry : list_entries(system_dir)) out.push_back(entry / "bin" / java_executable);
    out.emplace_back(java_executable);
    return out;
}

std::optional<std::uint32_t> read_release_major(const fs::path& java) {
    std::error_code ec;
    if (!fs::is_regular_file(java, ec)) return std::nullopt;
    auto bin = parent_of(java);
    auto home = bin ? parent_of(*bin) : std::nullopt;
    if (!home) return std::nullopt;

    std::string text;
    try {
        auto read = store::read_file_if_exists(*home / "release", release_file_cap);
        if (!read) return std::nullopt;
        text = std::move(*read);
    } catch (const Error&) {
        return std::nullopt;  // not a readable file, or far too large to be one
    }
    if (!store::is_valid_utf8(text)) return std::nullopt;

    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("JAVA_VERSION=")) return parse_java_major(line);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_java_major(std::string_view text) {
    auto open = text.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view version = text.substr(open + 1, close - open - 1);

    constexpr std::string_view separators = "._-+";
    auto first_end = version.find_first_of(separators);
    auto first = read_u32(version.substr(0, first_end));
    if (!first || *first != 1) return first;
    // "1.x": the old scheme, the major is the second piece.
    if (first_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = version.substr(first_end + 1);
    return read_u32(rest.substr(0, rest.find_first_of(separators)));
}

std::string_view runtime_platform() { return "linux"; }

std::optional<std::uint32_t> java_major(const fs::path& candidate, const StopSignal* stop) {
    const RealFile real = real_file(candidate);
    if (real.state == RealFile::missing) return std::nullopt;
    return judge(candidate, real, stop);
}

fs::path probe_java(std::uint32_t required, const std::optional<std::string>& configured, const fs::path& runtimes,
                    const StopSignal* stop, const fs::path& system_dir) {
    std::optional<fs::path> configured_path;
    if (configured && !configured->empty()) configured_path = fs::path(*configured);
    std::optional<std::pair<fs::path, std::uint32_t>> fallback;
    // The same Java is often listed several times (a link on PATH, another in
    // the system folder): each real file is judged once, by its first candidate.
    std::vector<std::pair<fs::path, std::optional<std::uint32_t>>> judged;

    for (const auto& candidate : find_java_candidates(configured, runtimes, system_dir)) {
        if (stop && stop->stopped()) throw Error("java search stopped");
        const RealFile real = real_file(candidate);
        if (real.state == RealFile::missing) continue;
        auto seen = std::find_if(judged.begin(), judged.end(), [&](const auto& j) { return j.first == real.path; });
        std::optional<std::uint32_t> major;
        if (real.state == RealFile::found && seen != judged.end()) {
            major = seen->second;
        } else {
            major = judge(candidate, real, stop);
            if (stop && stop->stopped()) throw Error("java search stopped");
            if (real.state == RealFile::found) judged.emplace_back(real.path, major);
        }
        if (!major) continue;
        if (*major == required) return candidate;
        const bool newer = required >= 9 && *major > required;
        if (newer && configured_path && same_path(candidate, *configured_path)) return candidate;
        if (newer && (!fallback || *major < fallback->second)) fallback.emplace(candidate, *major);
    }
    if (fallback) return fallback->first;
    if (required >= 9)
        throw Error("Java " + std::to_string(required) +
                    " or newer not found. Install it or set a Java path in the settings.");
    throw Error("Java 8 not found. Install it or set a Java path in the settings.");
}

}  // namespace qm::game
