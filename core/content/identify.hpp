#pragma once
// Identification by hash: mod jars without an index entry (copied in by hand,
// brought by a pack) are looked up at Modrinth by the SHA-1 of their content,
// and every jar Modrinth knows gets an entry (project, title, icon, not
// picked by the user). Nothing but "mods.json" is ever written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"

namespace qm::content {

namespace fs = std::filesystem;

// Limits of one call.
inline constexpr unsigned identify_max_passes = 10;
inline constexpr std::size_t identify_pass_files = 300;
// Larger jars are never read.
inline constexpr std::uint64_t max_hashed_mod_bytes = 256ULL << 20;
// Threads that hash at once.
inline constexpr unsigned hash_threads = 8;

// Runs passes of at most 300 not yet identified jars (in listing order, each
// jar taken once per call) until none is left or 10 passes ran. A pass hashes
// its jars (larger than 256 MiB or unreadable ones are skipped), asks
// "/version_files" once for all hashes and "/projects" for the projects found,
// then records the found entries in "mods.json" under the store lock, for
// the jars that still have none then (an entry written meanwhile, by an
// install say, stands). Answers the number of entries it wrote. Errors:
// "bad instance id", an error while listing the mods folder, the request
// errors, the index write; entries of passes that ended before stay written.
//
// `known` holds SHA-1 digests (lower-case) already at hand by file name in the
// mods folder, such as those a pack install has just checked while
// downloading: those jars are not read again.
//
// A notified `stop` ends the call with "cancelled" wherever it is: hashing,
// a request, or between passes.
using KnownDigests = std::map<std::string, std::string, std::less<>>;
std::uint64_t identify_mods_by_hash(const fs::path& root, const net::HttpClient& http, const net::Endpoints& endpoints,
                                    std::string_view id, const KnownDigests& known = {}, StopSignal* stop = nullptr);

}  // namespace qm::content
