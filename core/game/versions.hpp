#pragma once
// Version files in the data folder and their inheritance: a loader's file
// names its base version in `inheritsFrom`; the chain is merged child over
// parent into one record that lives in memory only.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/version_json.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"

namespace qm::game {

namespace fs = std::filesystem;

// At most this many files of an inheritance chain are read; a longer chain
// (or a cycle) is cut there without an error.
inline constexpr int max_chain_files = 5;

// <data>/versions/<id>/<id>.json; "bad version id" unless the id is a plain file name.
fs::path version_json_path(const fs::path& data, std::string_view id);

// The child over its parent (both consumed).
VersionJson merge_version_json(VersionJson parent, VersionJson child);

// The identity of a library for de-duplication: group, artifact and the
// classifier parts of its maven name, without the version and any "@" suffix.
std::string library_key(std::string_view name);

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", not beginning with
// "." and without "..".
bool is_valid_version_id(std::string_view text) noexcept;

// A SHA-1 as the metadata services write it: exactly 40 ASCII hexadecimal
// digits, either case.
bool is_sha1_hex(std::string_view text) noexcept;

// Reads the chain starting at `id` from the data folder and merges it.
// `fetch_missing` is called with the id and path of each file of the chain
// that does not exist; it may fetch it (when the file still does not exist
// afterwards, reading it fails with the I/O error).
using FetchMissing = std::function<void(const std::string& id, const fs::path& path)>;
VersionJson resolve_chain(const fs::path& data, std::string_view id, const FetchMissing& fetch_missing);

// The merged version of `id`: each file of its chain is read from the data
// folder; a missing one is looked up in the version manifest (fetched anew
// for each missing file, never stored) and downloaded with the manifest's
// SHA-1. "unknown version <id>" when the manifest does not list it.
VersionJson resolve_version_json(const net::HttpClient& client, const net::Endpoints& endpoints,
                                 const fs::path& data, std::string_view id, StopSignal* stop = nullptr);

// Merges a chain given requested-first, root-most parent last; a chain of one
// record is answered as read.
VersionJson merge_chain(std::vector<VersionJson> chain);

}  // namespace qm::game
