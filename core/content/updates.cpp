/*
 * Finds and applies Modrinth updates for an instance's jars. check_updates_by_hash hashes the
 * listed jars, asks Modrinth in chunks which version follows each hash, and keeps the ones whose
 * file pick_update_file accepts. update_mods runs that check again, hashes each wanted jar once
 * more, downloads through place_update and moves the jar's group at once. The index moves are
 * collected and written together by apply_moves, at the end or when a later mod fails.
 */
#include "core/content/updates.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "core/content/files.hpp"
#include "core/content/identify.hpp"
#include "core/content/index.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/net/download.hpp"
#include "core/net/url.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

namespace mr = catalog::modrinth;

// The index move of one updated mod, applied when the command ends.
struct Move {
    // The installed name without ".disabled", since the index and the groups are keyed by the
    // enabled name.
    std::string old_key;
    // The new file's name, which becomes the mod's index and group key.
    std::string new_key;
    std::string project_id;              // of the new version, for a mod without entry
    std::optional<std::string> title;    // as listed
};

// Every move is written in one index update. The callback returns true, where move_group's returns
// false when it changed nothing.
void apply_moves(const fs::path& root, std::string_view id, const std::vector<Move>& moves) {
    update_mods_index(root, id, [&](ModIndex& index) {
        for (const auto& m : moves) {
            auto old = index.extract(m.old_key);
            // An existing entry keeps all its fields under the new key. A mod without one gets a
            // new entry with the version's project id and the listed title, or the new file name
            // when there is no title.
            Entry entry = old ? std::move(old.mapped()) : Entry{m.project_id, m.title.value_or(m.new_key), std::nullopt, false};
            // An entry that already sits under the new key is overwritten.
            index.insert_or_assign(m.new_key, std::move(entry));
        }
        return true;
    });
}

void move_group(const fs::path& root, std::string_view id, const std::string& old_key, const std::string& new_key) {
    update_groups(root, id, [&](GroupMap& groups) {
        auto old = groups.extract(old_key);
        // A mod without a group leaves the group map as it is.
        if (!old) return false;
        groups.insert_or_assign(new_key, std::move(old.mapped()));
        return true;
    });
}

// Puts the new file in the folder under `final_name`, then removes the
// installed jar when its name differs. The download goes to a temporary of its
// own and is checked against the new SHA-1, so a new version of the same name
// and size really replaces the old one; any other file of the final name is
// never replaced.
void place_update(const net::HttpClient& http, const net::Url& url, const mr::File& file, const fs::path& folder,
                  const std::string& installed, const std::string& final_name) {
    const fs::path target = folder / final_name;
    // The temporary sits in the same folder, so the renames below stay inside one directory.
    const fs::path temp = unique_sibling(folder / file.filename, ".update");
    try {
        // The SHA-1 is present here, because pick_update_file refuses files without one.
        net::download_verified(http, {url.text(), temp, file.size, file.hashes.sha1});
        if (final_name == installed) {
            // With the same name, the rename swaps the old jar for the new one in a single step.
            if (::rename(temp.c_str(), target.c_str()) != 0) throw os_error(errno);
        } else if (!rename_no_replace(temp, target)) {
            // Already there: fine when it is the new version itself.
            if (!net::digest_matches(net::sha1_file(target), *file.hashes.sha1))
                throw Error("a file named " + final_name + " already exists");
            // The existing file already holds the new version, so the download is dropped.
            fs::remove(temp);
        }
    } catch (...) {
        // Its own removal error is ignored, so the original exception is the one passed on.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
    // With the same name the old jar was replaced by the rename. Otherwise it is removed only once
    // the new file is in place, and a failure here leaves both jars in the folder.
    if (final_name == installed) return;
    std::error_code ec;
    fs::remove(folder / installed, ec);
    if (ec) throw os_error(ec.value());
}

}  // namespace

json::Value ModUpdate::to_json() const {
    json::Value v = json::Value::object();
    v["file"] = file;
    v["title"] = json::or_null(title);
    v["version"] = version;
    return v;
}

json::Value to_json(const std::vector<ModUpdate>& updates) { return json::array_of(updates); }

const mr::File* pick_update_file(std::string_view sha1, const mr::Version& version, const net::Endpoints& endpoints) {
    // Only releases count: a beta or alpha is never offered.
    if (version.version_type != "release") return nullptr;
    const mr::File* file = catalog::primary_file(version);
    // The last test refuses an offered file equal to the installed jar, so a mod that is already
    // current gets no update.
    if (!file || !is_mod_file_name(file->filename) || is_disabled_name(file->filename) ||
        !net::is_allowed_download_url(file->url, endpoints) || file->size > max_hashed_mod_bytes ||
        !file->hashes.sha1 || net::digest_matches(sha1, *file->hashes.sha1))
        return nullptr;
    return file;
}

std::vector<UpdateCandidate> check_updates_by_hash(const fs::path& root, const net::HttpClient& http,
                                                   const net::Endpoints& endpoints, const store::Instance& instance) {
    if (instance.loader == store::Loader::vanilla) return {};
    auto mods = scan_mods(root, instance.id);
    std::erase_if(mods, [](const ModListEntry& m) {
        // A "cf:" project id marks a mod installed from CurseForge; such mods are never looked up
        // at Modrinth.
        return m.size > max_hashed_mod_bytes || (m.project_id && m.project_id->starts_with("cf:"));
    });
    const fs::path folder = mods_dir(root, instance.id);
    std::vector<std::string> names;
    for (const auto& m : mods) names.push_back(m.file);
    // The digests line up with names and mods by index, with no value for a jar that could not be
    // hashed.
    auto digests = crypto::hex_digest_files(crypto::Algo::sha1, folder, names, hash_threads);
    // Of two equal jars the later one in the listing counts.
    std::map<std::string, const ModListEntry*> by_hash;
    // Keyed by hash, so two equal jars are asked about only once.
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (digests[i]) by_hash[*digests[i]] = &mods[i];

    // The Minecraft version is checked before it goes into any request.
    catalog::check_modrinth_id(instance.mc_version);
    std::vector<std::string> hashes;
    for (const auto& [sha1, mod] : by_hash) hashes.push_back(sha1);
    std::map<std::string, mr::Version> offered;
    // With 450 hashes the requests cover 0–199, 200–399 and 400–449.
    for (std::size_t start = 0; start < hashes.size(); start += update_lookup_chunk) {
        std::vector<std::string> chunk(hashes.begin() + static_cast<std::ptrdiff_t>(start),
                                       hashes.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(hashes.size(), start + update_lookup_chunk)));
        // The chunks hold distinct hashes, so merge never meets a key twice.
        offered.merge(catalog::modrinth_version_updates(http, endpoints, chunk, instance.mc_version, instance.loader));
    }

    std::vector<std::pair<std::string, UpdateCandidate>> keyed;
    for (auto& [sha1, version] : offered) {
        auto mod = by_hash.find(sha1);
        // Answers for hashes that were not asked, and versions whose file is refused, are dropped.
        if (mod == by_hash.end() || !pick_update_file(sha1, version, endpoints)) continue;
        keyed.emplace_back(sort_key(mod->second->file), UpdateCandidate{*mod->second, sha1, std::move(version)});
    }
    // Stable, so mods with equal keys keep the ascending hash order of the map.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UpdateCandidate> out;
    for (auto& [key, candidate] : keyed) out.push_back(std::move(candidate));
    return out;
}

std::vector<ModUpdate> check_mod_updates(const fs::path& root, const net::HttpClient& http,
                                         const net::Endpoints& endpoints, std::string_view id) {
    const store::Instance instance = store::load_instance(root, id);
    std::vector<ModUpdate> out;
    for (auto& c : check_updates_by_hash(root, http, endpoints, instance))
        out.push_back({std::move(c.mod.file), std::move(c.mod.title), std::move(c.version.version_number)});
    return out;
}

std::vector<std::string> update_mods(const fs::path& root, const net::HttpClient& http, const net::Endpoints& endpoints,
                                     std::string_view id, const std::vector<std::string>& files) {
    const store::Instance instance = store::load_instance(root, id);
    const fs::path folder = mods_dir(root, id);
    // Candidates are worked out afresh from the folder as it is now, not taken from an earlier
    // check.
    const auto candidates = check_updates_by_hash(root, http, endpoints, instance);
    // Named files without a current update are skipped without notice.
    const std::set<std::string> wanted(files.begin(), files.end());
    std::vector<Move> moves;
    std::vector<std::string> names;
    try {
        for (const auto& c : candidates) {
            if (!wanted.contains(c.mod.file)) continue;
            // The jar as listed; a link or anything else put in its place is not read.
            const auto sha1 = crypto::hex_digest_listed_file(crypto::Algo::sha1, folder, c.mod.file);
            // The fresh hash must be readable and still pass pick_update_file, and the address is
            // checked against the allowed hosts once more. If any of this fails, the whole run
            // stops.
            const mr::File* file = sha1 ? pick_update_file(*sha1, c.version, endpoints) : nullptr;
            const auto url = file ? net::allowed_download_url(file->url, endpoints) : std::nullopt;
            if (!url) throw Error("update no longer applies");
            // A jar "a.jar.disabled" whose update is "b.jar" becomes "b.jar.disabled".
            const std::string final_name = file->filename + (is_disabled_name(c.mod.file) ? ".disabled" : "");
            place_update(http, *url, *file, folder, c.mod.file, final_name);
            const std::string old_key(strip_disabled(c.mod.file));
            moves.push_back({old_key, file->filename, c.version.project_id, c.mod.title});
            // Groups move right away, while index moves wait so that they can be written in one
            // update.
            move_group(root, id, old_key, file->filename);
            names.push_back(c.mod.title.value_or(old_key));
        }
    } catch (...) {
        // The mods updated so far keep their entries under their new names.
        try {
            // A failure while recording is only printed, so the caller sees the error that stopped
            // the updates.
            apply_moves(root, id, moves);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "content: recording updated mods: %s\n", error_text(e).c_str());
        }
        throw;
    }
    apply_moves(root, id, moves);
    return names;
}

}  // namespace qm::content
