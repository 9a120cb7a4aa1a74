/*
 * Finds version files in the data folder, follows their inheritsFrom links and folds the chain
 * into one VersionJson. resolve_chain walks from the requested id towards the root, asking
 * fetch_missing for absent files, then hands the records, requested first, to merge_chain.
 * merge_chain merges from the root outward with merge_version_json, where library_key decides
 * which parent libraries a child replaces. resolve_version_json supplies a fetcher that finds the
 * id in the manifest and downloads its file checked against the listed SHA-1.
 */
#include "core/game/versions.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/error.hpp"
#include "core/net/download.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::game {
namespace {

template <class T>
void take_if_present(std::optional<T>& into, std::optional<T>& child) {
    if (child) into = std::move(child);
}

// An empty string counts as unset, so a child with mainClass "" keeps the parent's mainClass.
void take_if_not_empty(std::string& into, std::string& child) {
    if (!child.empty()) into = std::move(child);
}

void append(std::vector<Arg>& into, std::vector<Arg>& tail) {
    into.insert(into.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
}

// Parses one file of a chain: a read error passes unchanged, a parse error
// carries the context "parse <path>".
VersionJson read_version_file(const fs::path& path) {
    std::string text = store::read_file(path);
    return with_context("parse " + path.string(), [&] { return parse_version_file(text); });
}

}  // namespace

fs::path version_json_path(const fs::path& data, std::string_view id) {
    // An id that store::is_plain_file_name rejects throws before any path is built, including an
    // inheritsFrom value read from a file.
    if (!store::is_plain_file_name(id)) throw Error("bad version id");
    return store::versions_dir(data) / std::string(id) / (std::string(id) + ".json");
}

VersionJson merge_version_json(VersionJson parent, VersionJson child) {
    VersionJson out = std::move(parent);
    // The result takes the child's id and has no inheritsFrom, so after merge_chain's last step it
    // carries the requested id.
    out.id = std::move(child.id);
    out.inheritsFrom.reset();
    take_if_not_empty(out.mainClass, child.mainClass);
    take_if_not_empty(out.type, child.type);
    take_if_present(out.minecraftArguments, child.minecraftArguments);
    take_if_present(out.assets, child.assets);
    take_if_present(out.assetIndex, child.assetIndex);
    take_if_present(out.downloads, child.downloads);
    take_if_present(out.javaVersion, child.javaVersion);

    // The child's libraries first; a parent's library is dropped when the child
    // has one of the same group, artifact and classifier, whatever their
    // versions. Entries that share a key within one file stay: a version file
    // lists one artifact several times under different rules (per operating
    // system, or once for the jar and once for its natives), and dropping the
    // later ones would lose the libraries this platform needs.
    std::unordered_set<std::string> child_keys;
    for (const auto& lib : child.libraries) child_keys.insert(library_key(lib.name));
    std::vector<Library> merged = std::move(child.libraries);
    // For example, parent "g:lwjgl:3.2:natives-linux" has key "g:lwjgl:natives-linux". It survives
    // a child "g:lwjgl:3.3", whose key is "g:lwjgl:", but not a child "g:lwjgl:3.3:natives-linux".
    for (auto& lib : out.libraries)
        if (!child_keys.contains(library_key(lib.name))) merged.push_back(std::move(lib));
    out.libraries = std::move(merged);

    // When both sides have arguments, the game and jvm lists are concatenated parent first, then
    // child. Otherwise whichever side has arguments keeps them.
    if (out.arguments && child.arguments) {
        append(out.arguments->game, child.arguments->game);
        append(out.arguments->jvm, child.arguments->jvm);
    } else {
        take_if_present(out.arguments, child.arguments);
    }
    return out;
}

std::string library_key(std::string_view name) {
    // Trace of "a:b:1.0:natives@jar": the "@" part is cut, group is "a", artifact "b", tail
    // "1.0:natives", rest "natives", giving the key "a:b:natives".
    name = name.substr(0, name.find('@'));
    std::size_t first = name.find(':');
    std::string_view group = name.substr(0, first);
    std::string_view artifact;
    std::string rest;
    // With fewer parts, fields stay empty: "a" gives "a::", and both "a:b" and "a:b:1" give
    // "a:b:".
    if (first != std::string_view::npos) {
        std::string_view after = name.substr(first + 1);
        std::size_t second = after.find(':');
        artifact = after.substr(0, second);
        if (second != std::string_view::npos) {
            // Drop the version, keep the classifier parts.
            std::string_view tail = after.substr(second + 1);
            std::size_t version_end = tail.find(':');
            // Everything after the version is kept, colons included, so "a:b:1:x:y" gives
            // "a:b:x:y".
            if (version_end != std::string_view::npos) rest = tail.substr(version_end + 1);
        }
    }
    std::string key;
    key.reserve(name.size());
    key.append(group).append(":").append(artifact).append(":").append(rest);
    return key;
}

bool is_valid_version_id(std::string_view text) noexcept {
    // Leading-dot and ".." checks come first, so ".", ".." and "a..b" fail while "1.20.1" passes.
    if (text.empty() || text.size() > 64 || text.front() == '.' || text.find("..") != std::string_view::npos)
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_sha1_hex(std::string_view text) noexcept {
    if (text.size() != 40) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

VersionJson resolve_chain(const fs::path& data, std::string_view id, const FetchMissing& fetch_missing) {
    std::vector<VersionJson> chain;
    std::string current(id);
    // A cycle a→b→a reads a, b, a, b, a and then stops. The merge clears the inheritsFrom left on
    // the last record.
    for (int read = 0; read < max_chain_files; ++read) {
        fs::path path = version_json_path(data, current);
        std::error_code ec;
        // Status errors go to ec, and an unknown status counts as missing, so the fetcher is
        // asked; the read then reports any failure that remains.
        if (!fs::exists(fs::status(path, ec))) fetch_missing(current, path);
        chain.push_back(read_version_file(path));
        // A record with no parent ends the walk, leaving the chain ordered requested first, root
        // last.
        if (!chain.back().inheritsFrom) break;
        current = *chain.back().inheritsFrom;
    }
    return merge_chain(std::move(chain));
}

VersionJson resolve_version_json(const net::HttpClient& client, const net::Endpoints& endpoints,
                                 const fs::path& data, std::string_view id, StopSignal* stop) {
    return resolve_chain(data, id, [&](const std::string& missing, const fs::path& path) {
        auto response = client.send(
            net::Request::get(endpoints.version_manifest).limit_body(net::large_body_limit).stop_on(stop));
        response.error_for_status();
        auto manifest = response.json<Manifest>();
        auto entry = std::find_if(manifest.versions.begin(), manifest.versions.end(),
                                  [&](const ManifestEntry& e) { return e.id == missing; });
        if (entry == manifest.versions.end()) throw Error("unknown version " + missing);
        // The file is written to exactly the path resolve_chain reads next.
        net::download_verified(client, net::DownloadJob{entry->url, path, std::nullopt, entry->sha1}, stop);
    });
}

VersionJson merge_chain(std::vector<VersionJson> chain) {
    VersionJson merged = std::move(chain.back());
    // Merging starts from the root (the back). The index runs from size-2 down to 0, and "i-- > 0"
    // stops without unsigned wrap. For [loader, base] this gives merged = base, then merge(base,
    // loader); a single record skips the loop.
    for (std::size_t i = chain.size() - 1; i-- > 0;) merged = merge_version_json(std::move(merged), std::move(chain[i]));
    return merged;
}

}  // namespace qm::game
