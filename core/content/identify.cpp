#include "core/content/identify.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalog/modrinth.hpp"
#include "core/content/index.hpp"
#include "core/content/mods.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"

namespace qm::content {

std::uint64_t identify_mods_by_hash(const fs::path& root, const net::HttpClient& http, const net::Endpoints& endpoints,
                                    std::string_view id, const KnownDigests& known, StopSignal* stop) {
    auto check_stop = [stop] {
        if (stop && stop->stopped()) throw Error(std::string(net::cancelled_text));
    };
    std::set<std::string> attempted;
    std::uint64_t count = 0;
    for (unsigned pass = 0; pass < identify_max_passes; ++pass) {
        check_stop();
        const auto mods = scan_mods(root, id);
        // Read afresh: entries of earlier passes and of other commands count.
        const ModIndex index = read_mods_index(root, id);
        std::vector<const ModListEntry*> candidates;
        for (const auto& m : mods) {
            if (candidates.size() == identify_pass_files) break;
            if (index.contains(std::string(strip_disabled(m.file))) || attempted.contains(m.file)) continue;
            candidates.push_back(&m);
        }
        if (candidates.empty()) break;

        const fs::path folder = mods_dir(root, id);
        std::vector<const ModListEntry*> hashed;
        std::vector<std::optional<std::string>> digests;
        std::vector<std::string> names;  // of the jars whose digest is not known yet
        std::vector<std::size_t> unknown;
        for (const auto* m : candidates) {
            attempted.insert(m->file);
            if (m->size > max_hashed_mod_bytes) continue;
            auto digest = known.find(m->file);
            if (digest == known.end()) {
                unknown.push_back(hashed.size());
                names.push_back(m->file);
            }
            hashed.push_back(m);
            digests.push_back(digest == known.end() ? std::nullopt : std::optional(digest->second));
        }
        auto computed = crypto::hex_digest_files(crypto::Algo::sha1, folder, names, hash_threads, stop);
        check_stop();  // the jars not hashed since are no answer
        for (std::size_t i = 0; i < unknown.size(); ++i) digests[unknown[i]] = std::move(computed[i]);
        // SHA-1 to content key; of two equal jars the later one in the listing wins.
        std::map<std::string, std::string> keys;
        for (std::size_t i = 0; i < hashed.size(); ++i)
            if (digests[i]) keys[*digests[i]] = std::string(strip_disabled(hashed[i]->file));
        // Too large or unreadable, all of them: the next pass takes the jars after them.
        if (keys.empty()) continue;

        std::vector<std::string> sha1s;
        for (const auto& [sha1, key] : keys) sha1s.push_back(sha1);
        auto versions = catalog::modrinth_version_files(http, endpoints, sha1s, stop);
        std::map<std::string, std::string> project_of;  // SHA-1 to project id
        std::set<std::string> project_ids;
        for (const auto& [sha1, version] : versions) {
            if (version.project_id.empty()) continue;
            project_of[sha1] = version.project_id;
            project_ids.insert(version.project_id);
        }
        std::map<std::string, catalog::modrinth::Project> projects;
        for (auto& p : catalog::modrinth_projects(http, endpoints, {project_ids.begin(), project_ids.end()}, stop))
            projects.insert_or_assign(p.id, std::move(p));

        check_stop();
        ModIndex found;
        for (const auto& [sha1, project_id] : project_of) {
            auto key = keys.find(sha1);
            auto project = projects.find(project_id);
            if (key == keys.end() || project == projects.end()) continue;
            found.insert_or_assign(key->second, Entry{project_id, project->second.title, project->second.icon_url, false});
        }
        // Only jars still without an entry: an install or another command may
        // have recorded one of them while the lookup ran, and its entry stands.
        std::uint64_t identified = 0;
        update_mods_index(root, id, [&](ModIndex& stored) {
            for (const auto& [key, entry] : found) identified += stored.try_emplace(key, entry).second ? 1 : 0;
            return true;
        });
        count += identified;
    }
    return count;
}

}  // namespace qm::content
