/*
 * Installs mods from Modrinth or CurseForge into an instance's mods folder, following required
 * dependencies, and installs resource packs, shaders and data packs from Modrinth. Each mod
 * install reads "mods.json" once, then walks a stack of projects depth first: it skips projects
 * already indexed or already fetched in this call, picks a version, checks and downloads the file,
 * and collects its Entry in a Pending. Pending writes the collected entries under the store lock
 * whether the walk ends normally or by an exception. Search and dependency previews share the same
 * version choice and dependency rules but write nothing.
 */
#include "core/content/install.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "core/catalog/modrinth.hpp"
#include "core/content/content.hpp"
#include "core/content/index.hpp"
#include "core/content/mods.hpp"
#include "core/error.hpp"
#include "core/net/download.hpp"
#include "core/net/url.hpp"
#include "core/store/instance.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

namespace mr = catalog::modrinth;
namespace cf = catalog::curseforge;

constexpr std::string_view vanilla_text =
    "Vanilla loads no mods. Create the instance with Fabric, Quilt, Forge or NeoForge.";

// Display name for no_version_text; the switch covers every loader, and vanilla, or any other
// value, falls through to "Vanilla" after it.
std::string_view loader_title(store::Loader loader) {
    switch (loader) {
        case store::Loader::fabric: return "Fabric";
        case store::Loader::quilt: return "Quilt";
        case store::Loader::forge: return "Forge";
        case store::Loader::neoforge: return "Neoforge";
        case store::Loader::vanilla: break;
    }
    return "Vanilla";
}

// For example "no version for Minecraft 1.20.1 with Fabric"; thrown only when the project the user
// chose has no fitting version.
std::string no_version_text(const store::Instance& instance) {
    return "no version for Minecraft " + instance.mc_version + " with " + std::string(loader_title(instance.loader));
}

void refuse_vanilla(const store::Instance& instance) {
    if (instance.loader == store::Loader::vanilla) throw Error(std::string(vanilla_text));
}

// Linear scan over every entry's project_id, so a project counts as present under any file name;
// `ref` must be in stored form (a plain Modrinth id, or cf_ref for CurseForge).
bool has_project(const ModIndex& index, std::string_view ref) {
    return std::any_of(index.begin(), index.end(), [&](const auto& e) { return e.second.project_id == ref; });
}

// The stored form of a CurseForge mod id, e.g. 238222 becomes "cf:238222", so it can never equal a
// Modrinth id in the index.
std::string cf_ref(std::uint32_t id) { return "cf:" + std::to_string(id); }

// Creates all missing parents; an existing folder is not an error. Any other failure throws
// os_error with the system error code, before anything is downloaded.
fs::path make_folder(fs::path folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw os_error(ec.value());
    return folder;
}

// The entries of the files a walk installed. They reach "mods.json" however
// the walk ends, so no installed file is left without its entry.
class Pending {
public:
    Pending(const fs::path& root, std::string_view id) : root_(root), id_(id) {}
    ModIndex added;

    // On an exception, the entries added so far are committed and the walk's own exception is
    // rethrown. A commit failure there is only logged so it does not hide that exception. On
    // success a commit failure propagates to the caller.
    template <class F>
    void run(F&& walk) {
        try {
            walk();
        } catch (...) {
            try {
                commit();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "content: recording installed files: %s\n", error_text(e).c_str());
            }
            throw;
        }
        commit();
    }

private:
    // Skips the lock and the write when nothing was installed. insert_or_assign replaces an entry
    // written meanwhile under the same file name and leaves all other entries as they stand.
    void commit() {
        if (added.empty()) return;
        update_mods_index(root_, id_, [&](ModIndex& index) {
            for (const auto& [key, entry] : added) index.insert_or_assign(key, entry);
            return true;
        });
    }

    // A reference, so the root passed to the constructor must outlive this Pending.
    const fs::path& root_;
    std::string id_;
};

// The project's title and icon; the file name and no icon when the lookup fails.
std::pair<std::string, std::optional<std::string>> modrinth_title(const Catalogs& cat, std::string_view project,
                                                                  const std::string& file_name) {
    try {
        auto p = catalog::modrinth_project(cat.http, cat.endpoints, project);
        return {std::move(p.title), std::move(p.icon_url)};
    } catch (const Error&) {
        return {file_name, std::nullopt};
    }
}

// One step of a walk: the project reference and its distance from the chosen project, which has
// depth 0. Children are pushed only while depth < max_dependency_depth, so the depth never passes
// that bound.
template <class Ref>
struct Item {
    Ref ref;
    std::uint8_t depth = 0;
};

// The preferred Modrinth version for the instance, or none (a failed lookup too).
std::optional<mr::Version> modrinth_choice(const Catalogs& cat, const store::Instance& instance, const std::string& ref) {
    // Only Error is swallowed here, so a dependency whose versions cannot be fetched counts as
    // having no fitting version, just like one with none.
    try {
        auto versions = catalog::modrinth_project_versions(cat.http, cat.endpoints, ref, instance.mc_version,
                                                           instance.loader);
        if (const auto* v = catalog::preferred_version(versions)) return *v;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// Same rule as modrinth_choice for CurseForge: a failed request or no compatible file both yield
// nullopt.
std::optional<cf::FileInfo> curseforge_choice(const Catalogs& cat, const catalog::CurseForgeClient& client,
                                              const store::Instance& instance, std::uint32_t mod) {
    try {
        auto files = catalog::curseforge_compatible_files(cat.http, client, mod, instance.mc_version, instance.loader);
        if (const auto* f = pick_curseforge_file(files.data)) return *f;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// The index is read once before the walk, so an entry written by another process during the walk
// does not stop a download. If the chosen project is already indexed, the walk skips it and the
// result stays empty.
InstallResult install_from_modrinth(const fs::path& root, const Catalogs& cat, const store::Instance& instance,
                                    std::string_view project, bool deps) {
    refuse_vanilla(instance);
    const fs::path folder = make_folder(mods_dir(root, instance.id));
    const ModIndex index = read_mods_index(root, instance.id);
    Pending pending(root, instance.id);
    InstallResult result;
    std::vector<Item<std::string>> stack{{std::string(project), 0}};
    pending.run([&] {
        while (!stack.empty()) {
            auto item = std::move(stack.back());
            stack.pop_back();
            // Skipping both indexed and just-added projects means a dependency shared by several
            // mods is downloaded once, and a dependency cycle ends here.
            if (has_project(index, item.ref) || has_project(pending.added, item.ref)) continue;
            // The cap counts installed projects, checked before each new one. Files downloaded
            // before the throw are still recorded by Pending.
            if (result.installed.size() >= max_installed_projects) throw Error("too many dependencies");
            auto versions = catalog::modrinth_project_versions(cat.http, cat.endpoints, item.ref,
                                                               instance.mc_version, instance.loader);
            const mr::Version* version = catalog::preferred_version(versions);
            // Only the chosen project fails the call for lack of a fitting version; a dependency
            // without one is silently left out.
            if (!version) {
                if (item.depth == 0) throw Error(no_version_text(instance));
                continue;
            }
            const mr::File* file = catalog::primary_file(*version);
            if (!file) throw Error("version has no file");
            // All checks run before any bytes are fetched. The URL must pass allowed_download_url,
            // the name must be a mod file name not ending in ".disabled", and the size must be at
            // most max_mod_file_bytes. Any failure ends the whole walk.
            const auto url = net::allowed_download_url(file->url, cat.endpoints);
            if (!is_mod_file_name(file->filename) || is_disabled_name(file->filename) || !url ||
                file->size > max_mod_file_bytes)
                throw Error("unexpected mod file");
            net::download_verified(cat.http, {url->text(), folder / file->filename, file->size, file->hashes.sha1});

            auto [title, icon] = modrinth_title(cat, item.ref, file->filename);
            // Keyed by the downloaded file name. Only the chosen project is marked manual;
            // dependencies get manual false.
            pending.added.insert_or_assign(file->filename, Entry{item.ref, title, icon, item.depth == 0});
            result.installed.push_back(std::move(title));
            // An item at the maximum depth is still installed, but its own dependencies are not
            // pushed.
            if (!deps || item.depth >= max_dependency_depth) continue;
            for (const auto& d : version->dependencies)
                if (d.dependency_type == "required" && d.project_id)
                    stack.push_back({*d.project_id, static_cast<std::uint8_t>(item.depth + 1)});
        }
    });
    return result;
}

// The client and the project number are made before the vanilla check, so a malformed id or a
// missing client fails first.
InstallResult install_from_curseforge(const fs::path& root, const Catalogs& cat, const store::Instance& instance,
                                      std::string_view project, bool deps) {
    const auto client = cat.curseforge();
    const std::uint32_t chosen = catalog::parse_u32(project);
    refuse_vanilla(instance);
    const fs::path folder = make_folder(mods_dir(root, instance.id));
    const ModIndex index = read_mods_index(root, instance.id);
    Pending pending(root, instance.id);
    InstallResult result;
    std::vector<Item<std::uint32_t>> stack{{chosen, 0}};
    pending.run([&] {
        while (!stack.empty()) {
            auto item = stack.back();
            stack.pop_back();
            const std::string ref = cf_ref(item.ref);
            if (has_project(index, ref) || has_project(pending.added, ref)) continue;
            // Unlike the Modrinth walk, files left for the user also count toward the cap.
            if (result.installed.size() + result.manual.size() >= max_installed_projects)
                throw Error("too many dependencies");
            auto files =
                catalog::curseforge_compatible_files(cat.http, client, item.ref, instance.mc_version, instance.loader);
            const cf::FileInfo* file = pick_curseforge_file(files.data);
            if (!file) {
                if (item.depth == 0) throw Error(no_version_text(instance));
                continue;
            }

            // The file name stays as the title when the mod lookup fails or returns nothing.
            std::string title = file->fileName;
            std::optional<std::string> icon;
            try {
                auto mods = catalog::curseforge_mods(cat.http, client, {item.ref});
                if (!mods.data.empty()) {
                    title = mods.data.front().name;
                    if (mods.data.front().logo) icon = mods.data.front().logo->thumbnailUrl;
                }
            } catch (const Error&) {
                // the file name stands in for the title
            }
            // The author does not let launchers fetch it: the user does.
            const auto url = file->downloadUrl ? net::allowed_download_url(*file->downloadUrl, cat.endpoints)
                                               : std::nullopt;
            if (!url) {
                // No entry is written and nothing is downloaded, so a later install call will list
                // this project again.
                result.manual.push_back(std::move(title));
                continue;
            }
            if (!is_mod_file_name(file->fileName) || is_disabled_name(file->fileName) ||
                file->fileLength > max_mod_file_bytes)
                throw Error("unexpected mod file");
            net::download_verified(
                cat.http, {url->text(), folder / file->fileName, file->fileLength, curseforge_file_sha1(*file)});
            pending.added.insert_or_assign(file->fileName, Entry{ref, title, icon, item.depth == 0});
            result.installed.push_back(std::move(title));
            if (!deps || item.depth >= max_dependency_depth) continue;
            for (const auto& d : file->dependencies)
                if (d.relationType == 3) stack.push_back({d.modId, static_cast<std::uint8_t>(item.depth + 1)});
        }
    });
    return result;
}

// The dependency walk of mod_dependencies over either catalogue: `choose`
// gives an item's dependencies, or nullopt when nothing fits.
template <class Ref, class Choose>
std::vector<Ref> walk_dependencies(Ref chosen, Choose&& choose) {
    // The chosen project is seen from the start, and each ref is pushed at most once. Unlike an
    // install, this walk does not consult the index, so installed dependencies still appear.
    std::set<Ref> seen{chosen};
    std::vector<Item<Ref>> stack{{chosen, 0}};
    std::vector<Ref> found;
    while (!stack.empty() && found.size() < max_installed_projects) {
        auto item = std::move(stack.back());
        stack.pop_back();
        auto dependencies = choose(item.ref);
        // A project with no fitting version is neither listed nor expanded.
        if (!dependencies) continue;
        // The chosen project itself is never listed; the result has at most max_installed_projects
        // refs, in stack pop order.
        if (item.depth > 0) found.push_back(item.ref);
        if (item.depth >= max_dependency_depth) continue;
        for (auto& d : *dependencies)
            if (seen.insert(d).second) stack.push_back({std::move(d), static_cast<std::uint8_t>(item.depth + 1)});
    }
    return found;
}

// Drops control characters and cuts the query at catalog::search_query_chars before it is sent.
std::string search_text(std::string_view query) { return store::strip_control_chars(query, catalog::search_query_chars); }

}  // namespace

json::Value InstallResult::to_json() const {
    json::Value v = json::Value::object();
    v["installed"] = installed;
    v["manual"] = manual;
    return v;
}

json::Value DependencyEntry::to_json() const {
    json::Value v = json::Value::object();
    v["id"] = id;
    v["title"] = title;
    v["icon"] = json::or_null(icon);
    v["installed"] = installed;
    return v;
}

// Prefers the release file (releaseType 1) with the highest id, otherwise the highest id overall.
// With >=, a tie goes to the later file in the list. Example: files {id 5, type 2} and {id 3, type
// 1} pick id 3. An empty list gives nullptr.
const cf::FileInfo* pick_curseforge_file(const std::vector<cf::FileInfo>& files) {
    const cf::FileInfo *release = nullptr, *any = nullptr;
    for (const auto& f : files) {
        if (!any || f.id >= any->id) any = &f;
        if (f.releaseType == 1 && (!release || f.id >= release->id)) release = &f;
    }
    return release ? release : any;
}

// Takes the value of the first hash with algo 1. With none, download_verified receives no SHA-1 to
// check.
std::optional<std::string> curseforge_file_sha1(const cf::FileInfo& file) {
    for (const auto& h : file.hashes)
        if (h.algo == 1) return h.value;
    return std::nullopt;
}

// Vanilla instances are refused before any request. For Modrinth the game version goes into the
// facets and is checked with check_modrinth_id first. An unknown source throws only after the
// instance has loaded.
std::vector<catalog::SearchItem> search_mods(const fs::path& root, const Catalogs& cat, std::string_view id,
                                             std::string_view query, std::uint32_t offset, std::string_view source) {
    const std::string cleaned = search_text(query);
    const store::Instance instance = store::load_instance(root, id);
    refuse_vanilla(instance);
    std::vector<catalog::SearchItem> items;
    if (source == "modrinth") {
        catalog::check_modrinth_id(instance.mc_version);
        auto result = catalog::modrinth_search(cat.http, cat.endpoints, cleaned,
                                               catalog::mod_search_facets(instance.mc_version, instance.loader),
                                               catalog::search_page_size, offset);
        for (const auto& hit : result.hits) items.push_back(catalog::hit_to_search_item(hit));
    } else if (source == "curseforge") {
        auto client = cat.curseforge();
        auto result = catalog::curseforge_search(cat.http, client, catalog::curseforge_class_mods,
                                                 std::pair(instance.mc_version, instance.loader), cleaned, offset,
                                                 catalog::search_page_size);
        for (const auto& mod : result.data) items.push_back(catalog::mod_to_search_item(mod));
    } else {
        throw Error("unknown source");
    }
    return items;
}

// Previews what an install with dependencies would bring, without writing anything. `installed`
// tells whether the index already holds the project. A ref missing from the batch project lookup
// is dropped from the output.
std::vector<DependencyEntry> mod_dependencies(const fs::path& root, const Catalogs& cat, std::string_view id,
                                              std::string_view project, std::string_view source) {
    const store::Instance instance = store::load_instance(root, id);
    std::vector<DependencyEntry> out;
    if (source == "modrinth") {
        const ModIndex index = read_mods_index(root, id);
        auto found = walk_dependencies(std::string(project), [&](const std::string& ref) {
            std::optional<std::vector<std::string>> deps;
            if (auto version = modrinth_choice(cat, instance, ref)) {
                deps.emplace();
                for (const auto& d : version->dependencies)
                    if (d.dependency_type == "required" && d.project_id) deps->push_back(*d.project_id);
            }
            return deps;
        });
        // Nothing beyond the chosen project was found, so the batch lookup is skipped.
        if (found.empty()) return out;
        auto projects = catalog::modrinth_projects(cat.http, cat.endpoints, found);
        for (const auto& ref : found) {
            auto p = std::find_if(projects.begin(), projects.end(), [&](const mr::Project& x) { return x.id == ref; });
            if (p != projects.end()) out.push_back({ref, p->title, p->icon_url, has_project(index, ref)});
        }
    } else if (source == "curseforge") {
        const auto client = cat.curseforge();
        const std::uint32_t chosen = catalog::parse_u32(project);
        const ModIndex index = read_mods_index(root, id);
        auto found = walk_dependencies(chosen, [&](std::uint32_t ref) {
            std::optional<std::vector<std::uint32_t>> deps;
            if (auto file = curseforge_choice(cat, client, instance, ref)) {
                deps.emplace();
                for (const auto& d : file->dependencies)
                    if (d.relationType == 3) deps->push_back(d.modId);
            }
            return deps;
        });
        if (found.empty()) return out;
        auto mods = catalog::curseforge_mods(cat.http, client, found).data;
        for (auto ref : found) {
            auto m = std::find_if(mods.begin(), mods.end(), [&](const cf::Mod& x) { return x.id == ref; });
            if (m == mods.end()) continue;
            std::optional<std::string> icon;
            if (m->logo) icon = m->logo->thumbnailUrl;
            // The id is returned as a decimal string without the "cf:" prefix; the index check
            // uses the prefixed form.
            out.push_back({std::to_string(ref), m->name, icon, has_project(index, cf_ref(ref))});
        }
    } else {
        throw Error("unknown source");
    }
    return out;
}

// Loads the instance once; the "too many dependencies" and download rules are those of the
// per-catalogue walks.
InstallResult install_mod(const fs::path& root, const Catalogs& cat, std::string_view id, std::string_view project,
                          std::string_view source, bool deps) {
    const store::Instance instance = store::load_instance(root, id);
    if (source == "modrinth") return install_from_modrinth(root, cat, instance, project, deps);
    if (source == "curseforge") return install_from_curseforge(root, cat, instance, project, deps);
    throw Error("unknown source");
}

// Modrinth only. The two facet groups are ANDed: project type and game version. No loader facet is
// sent and vanilla is not refused, since packs do not need a loader.
std::vector<catalog::SearchItem> search_content(const fs::path& root, const Catalogs& cat, std::string_view id,
                                                std::string_view kind, std::string_view query, std::uint32_t offset) {
    const std::string cleaned = search_text(query);
    const store::Instance instance = store::load_instance(root, id);
    catalog::check_modrinth_id(instance.mc_version);
    if (kind != "mod" && kind != "resourcepack" && kind != "shader" && kind != "datapack")
        throw Error("unknown content type");
    json::Value facets = json::Value::array();
    facets.push_back(json::Value::array({"project_type:" + std::string(kind)}));
    facets.push_back(json::Value::array({"versions:" + instance.mc_version}));
    auto result = catalog::modrinth_search(cat.http, cat.endpoints, cleaned, json::dump_compact(facets),
                                           catalog::search_page_size, offset);
    std::vector<catalog::SearchItem> items;
    for (const auto& hit : result.hits) items.push_back(catalog::hit_to_search_item(hit));
    return items;
}

// One file only, with no dependencies. The target folder is created before any check, and the
// entry is always manual.
InstallResult install_content(const fs::path& root, const Catalogs& cat, std::string_view id, std::string_view kind,
                              std::string_view project, const std::optional<std::string>& world) {
    const store::Instance instance = store::load_instance(root, id);
    const PackKind pack = parse_content_kind(kind);
    const fs::path folder = make_folder(content_folder(root, id, kind, world));
    // A data pack may go into several worlds; other packs are installed once.
    if (pack != PackKind::datapack && has_project(read_mods_index(root, id), project)) return {};
    catalog::check_modrinth_id(project);
    catalog::check_modrinth_id(instance.mc_version);
    auto versions = catalog::modrinth_game_versions(cat.http, cat.endpoints, project, instance.mc_version);
    const mr::Version* version = catalog::preferred_version(versions);
    if (!version) throw Error("no version for Minecraft " + instance.mc_version);
    const mr::File* file = catalog::primary_file(*version);
    if (!file) throw Error("version has no file");
    const auto url = net::allowed_download_url(file->url, cat.endpoints);
    if (!is_pack_file_name(file->filename) || is_disabled_name(file->filename) || !url ||
        file->size > max_pack_file_bytes)
        throw Error("unexpected pack file");
    net::download_verified(cat.http, {url->text(), folder / file->filename, file->size, file->hashes.sha1});

    auto [title, icon] = modrinth_title(cat, project, file->filename);
    // Keyed by the file name alone, so a data pack installed into a second world leaves a single
    // entry for that name.
    update_mods_index(root, id, [&](ModIndex& index) {
        index.insert_or_assign(file->filename, Entry{std::string(project), title, icon, true});
        return true;
    });
    return {{std::move(title)}, {}};
}

}  // namespace qm::content
