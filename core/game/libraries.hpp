#pragma once
// The jars a merged version needs: its libraries (with rules evaluated for
// this platform and natives chosen for it), the client jar, the flattened
// argument lists, and the natives folder of a game session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/version_json.hpp"
#include "core/net/download.hpp"
#include "core/net/endpoints.hpp"

namespace qm::game {

namespace fs = std::filesystem;

// The one platform the rules are evaluated for.
inline constexpr std::string_view rule_os_name = "linux";
inline constexpr std::string_view rule_os_arch = "x86_64";
// The key of a library's `natives` map for this platform; "${arch}" in its
// classifier stands for the word size.
inline constexpr std::string_view natives_key = "linux";
inline constexpr std::string_view natives_arch = "64";
// The only rule feature the launcher knows.
inline constexpr std::string_view feature_custom_resolution = "has_custom_resolution";

// Caps on what one natives extraction may write, against archives that
// unpack to far more than they hold.
inline constexpr std::uint64_t natives_member_cap = 64ull << 20;
inline constexpr std::uint64_t natives_total_cap = 512ull << 20;

// One library jar of the merged version.
struct LibraryFile {
    std::string url;  // may be empty: another step produces the file
    fs::path path;    // under <data>/libraries
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    bool on_classpath = false;
    bool extract = false;
};

// Whether `rules` allow an entry on this platform: an empty list allows; else
// the last rule that applies decides, and none applying disallows.
bool rules_allow(const std::vector<Rule>& rules, bool has_custom_resolution);

// "group:artifact:version[:classifier][@ext]" to its relative path; fewer than
// three parts fail with "bad maven name <name>".
std::string maven_path(std::string_view name);

// A library file for `artifact` below the libraries folder, flags unset.
LibraryFile artifact_job(const fs::path& libraries, const Artifact& artifact);

// Every library file the version needs here, in collection order (within one
// library the natives jar first). The first error ends the collection.
std::vector<LibraryFile> collect_library_jobs(const fs::path& data, const std::vector<Library>& libraries,
                                              bool has_custom_resolution, const net::Endpoints& endpoints);

// <data>/versions/<id>/<id>.jar; "bad version id" unless the id is a plain file name.
fs::path client_jar_path(const fs::path& data, const VersionJson& version);

// The download of the client jar; "no client download" when the version has none.
net::DownloadJob client_jar_job(const fs::path& data, const VersionJson& version);

// One download job per library file, in order.
std::vector<net::DownloadJob> library_download_jobs(const std::vector<LibraryFile>& files);
// Removes the jobs without a URL (files another step produces), keeping order.
void drop_jobs_without_url(std::vector<net::DownloadJob>& jobs);

// The argument texts that apply here, in order, placeholders untouched.
std::vector<std::string> build_arguments(const std::vector<Arg>& args, bool has_custom_resolution);

// The paths of the jars whose native files are unpacked, in order.
std::vector<fs::path> natives_jars(const std::vector<LibraryFile>& files);

// Leaves the natives folder holding the jars' native files and nothing else:
// as emptying it and unpacking them would, except that a file already there
// holding a member's size and CRC-32 is kept instead of unpacked again.
void prepare_natives(const fs::path& folder, const std::vector<fs::path>& jars);

// Unpacks every native library file (".so", ".dll", ".dylib", ".jnilib") of
// the jars flat into `folder`, a later jar's file replacing an earlier one's.
// Members named outside the folder fail with safe_join's error; links are
// never created; a member beyond natives_member_cap, or more than
// natives_total_cap in all, fails with "natives archive too large: <jar>".
void extract_natives(const std::vector<fs::path>& jars, const fs::path& folder);

}  // namespace qm::game
