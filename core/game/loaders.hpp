#pragma once
// Mod loaders. Fabric and Quilt publish ready-made version files ("profiles")
// on their metadata services; Forge and NeoForge publish installer programs
// that Java runs against the data folder. Either way the result is
// versions/<id>/<id>.json, which the version resolution reads next.
//
// Version strings end up in paths and URL paths: each one must be a plain file
// name of ASCII letters, digits, ".", "-", "_", "+" and spaces before it is
// used, and goes into a URL percent-encoded.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/instance.hpp"
#include "core/store/json.hpp"

namespace qm::game {

namespace fs = std::filesystem;

// The Fabric and Quilt metadata services' list of loader builds for one
// Minecraft version, in the service's order.
namespace loader_list {

struct LoaderVer {
    std::string version;
    bool stable = false;
    static LoaderVer from_json(const json::Reader& r);
};

struct Entry {
    LoaderVer loader;
    static Entry from_json(const json::Reader& r);
};

}  // namespace loader_list

// How long an installer may run before it is killed with what it started.
inline constexpr std::chrono::milliseconds installer_time_limit{900'000};

// Whether a version string may go into a path or a URL: a plain file name
// made of ASCII letters, digits, ".", "-", "_", "+" and spaces.
bool is_safe_version_string(std::string_view text) noexcept;

// The loader version of an instance without one: Forge's recommended (else
// latest) promotion, the NeoForge release for the Minecraft version, or the
// first stable (else the first) Fabric or Quilt build.
std::string resolve_loader_version(const net::HttpClient& client, const net::Endpoints& endpoints,
                                   std::string_view mc_version, store::Loader loader, StopSignal* stop = nullptr);

// The loader version a launch of the instance uses: its own, or, where it
// leaves it open, the one resolve_loader_version picks (asked anew at each
// launch, so a newer build is taken once the service offers it). Nothing for
// vanilla.
std::optional<std::string> launch_loader_version(const net::HttpClient& client, const net::Endpoints& endpoints,
                                                 const store::Instance& instance, StopSignal* stop = nullptr);

// The metadata service of Fabric or Quilt, ".../versions/loader";
// "not a profile-json loader" for the others.
std::string loader_meta_base(store::Loader loader, const net::Endpoints& endpoints);

// "fabric-loader-<loader>-<mc>" and "quilt-loader-<loader>-<mc>".
std::string loader_profile_id(store::Loader loader, std::string_view loader_version, std::string_view mc_version);
// "<mc>-forge-<forge>" and "neoforge-<neoforge>".
std::string installer_version_id(store::Loader loader, std::string_view mc_version, std::string_view loader_version);
// The installer jar on the Forge or NeoForge maven (versions encoded as path segments).
std::string installer_url(store::Loader loader, std::string_view mc_version, std::string_view loader_version,
                          const net::Endpoints& endpoints);

// The newest NeoForge release for a Minecraft version "1.A[.B]": of the
// versions starting "A.B." the last without "-", else the last one.
std::optional<std::string> pick_neoforge_version(const std::vector<std::string>& versions,
                                                 std::string_view mc_version);

// Fetches the Fabric or Quilt profile unless versions/<id>/<id>.json is there,
// stores it atomically under the profile's own id and answers that id.
std::string install_loader_profile(const net::HttpClient& client, const net::Endpoints& endpoints,
                                   const fs::path& data, store::Loader loader, std::string_view mc_version,
                                   std::string_view loader_version, StopSignal* stop = nullptr);

// Unless versions/<id>/<id>.json is there: fetches the Forge or NeoForge
// installer (checked against the maven's SHA-1) into cache/installer-<id>.jar,
// runs it with `java` on the data folder and answers the id once its version
// file exists. One installer per version id runs at a time in this process; an
// installer that passes `time_limit` or whose launch is stopped is killed with
// its process group and reaped.
std::string run_loader_installer(const net::HttpClient& client, const net::Endpoints& endpoints,
                                 const fs::path& data, store::Loader loader, std::string_view mc_version,
                                 std::string_view loader_version, const fs::path& java, StopSignal* stop = nullptr,
                                 std::chrono::milliseconds time_limit = installer_time_limit);

}  // namespace qm::game
