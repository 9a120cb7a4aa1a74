/*
 * Builds the preview list of a catalogue modpack without installing it. modpack_contents picks the
 * source; modrinth_contents and curseforge_contents each choose one pack file from the catalogue
 * and check its URL, extension and stated size. They fetch it through download_pack_file into a
 * cache file of its own, and read_and_remove reads the index or manifest member and deletes the
 * archive. Modrinth entries come from index paths, enriched through SHA-1 lookups in
 * build_pack_entries; CurseForge entries come from the mod records of the manifest's project ids.
 * Both lists are sorted last by sort_pack_entries.
 */
#include "core/modpack/preview.hpp"

#include <algorithm>
#include <set>

#include "core/catalog/curseforge.hpp"
#include "core/content/files.hpp"
#include "core/content/install.hpp"
#include "core/error.hpp"
#include "core/game/versions.hpp"
#include "core/modpack/archive.hpp"
#include "core/modpack/formats.hpp"
#include "core/modpack/install.hpp"
#include "core/modpack/install_steps.hpp"
#include "core/net/download.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::modpack {
namespace {

namespace mr = catalog::modrinth;
namespace cf = catalog::curseforge;

// Hashes per "/version_files" request, and ids per "/mods" request.
constexpr std::size_t version_files_chunk = 400;
constexpr std::size_t curseforge_mods_chunk = 200;

// Every rejected check gives this one message, whether the URL, the extension, the size or the
// version id failed.
[[noreturn]] void unexpected_pack_file() {
    throw Error("unexpected pack file");
}

// Reads one member of a fetched pack archive and removes the archive,
// whatever the read gave.
std::string read_and_remove(const fs::path& archive, std::string_view member) {
    // The guard's destructor runs after the return value is built and also when read_archive_entry
    // throws, so the archive is removed on both paths.
    struct Remove {
        const fs::path& path;
        ~Remove() { remove_quietly(path); }
    } remove{archive};
    return read_archive_entry(archive, member);
}

std::vector<PackEntry> modrinth_contents(const net::HttpClient& http, const net::Endpoints& endpoints,
                                         const fs::path& data, std::string_view project) {
    const auto versions = catalog::modrinth_pack_versions_list(http, endpoints, project);
    if (versions.empty()) throw Error("no version");
    // Only the first listed version is previewed; an empty list has already failed with "no
    // version".
    const mr::Version& version = versions.front();
    const mr::File* file = catalog::primary_file(version);
    if (!file) throw Error("version has no file");
    const auto url = net::allowed_download_url(file->url, endpoints);
    // The version id becomes part of the cache file name below, so it must pass the id check
    // before any download.
    if (!url || !file->filename.ends_with(".mrpack") || file->size > max_preview_pack_bytes ||
        !game::is_valid_version_id(version.id))
        unexpected_pack_file();

    // The URL text that passed the host check is what gets fetched, so the check and the download
    // read one URL.
    const fs::path archive =
        download_pack_file(http, data, "list-" + version.id, ".mrpack", url->text(), file->size, file->hashes.sha1);
    const auto files = parse_mr_index(read_and_remove(archive, mr_index_member));

    // Index files without a SHA-1 are not looked up and keep the title taken from their path.
    std::vector<std::string> sha1s;
    for (const auto& f : files)
        if (f.sha1) sha1s.push_back(*f.sha1);
    std::map<std::string, mr::Version> known;
    // Hashes go out in chunks: 900 hashes make three requests of 400, 400 and 100.
    for (std::size_t start = 0; start < sha1s.size(); start += version_files_chunk) {
        const auto end = sha1s.begin() + static_cast<std::ptrdiff_t>(std::min(sha1s.size(), start + version_files_chunk));
        auto answer = catalog::modrinth_version_files(
            http, endpoints, std::vector<std::string>(sha1s.begin() + static_cast<std::ptrdiff_t>(start), end));
        // merge leaves a key already present untouched, so a repeated hash keeps its first answer.
        known.merge(answer);
    }

    // The set sends each project id once, even when several files belong to one project.
    std::set<std::string> ids;
    for (const auto& [sha1, v] : known) ids.insert(v.project_id);
    std::map<std::string, mr::Project> projects;
    for (auto& p : catalog::modrinth_projects(http, endpoints, std::vector<std::string>(ids.begin(), ids.end())))
        projects.emplace(p.id, std::move(p));
    return build_pack_entries(files, known, projects);
}

std::vector<PackEntry> curseforge_contents(const net::HttpClient& http, const net::Endpoints& endpoints,
                                           const fs::path& data, const catalog::CurseForgeAccess& curseforge,
                                           std::string_view project) {
    const catalog::CurseForgeClient client = curseforge();
    const std::uint32_t project_id = catalog::parse_u32(project);
    const auto files = catalog::curseforge_files(http, client, project_id).data;
    const cf::FileInfo* file = content::pick_curseforge_file(files);
    if (!file) throw Error("no version");
    // A file listed without a download link cannot be fetched, so the preview fails with the
    // refusal text.
    if (!file->downloadUrl) throw Error(std::string(curseforge_refusal));
    const auto url = net::allowed_download_url(*file->downloadUrl, endpoints);
    if (!url || !file->fileName.ends_with(".zip") || file->fileLength > max_preview_pack_bytes) unexpected_pack_file();

    // The cache name uses the numeric file id, so no id text from the catalogue enters the path.
    const fs::path archive = download_pack_file(http, data, "list-cf-" + std::to_string(file->id), ".zip",
                                                url->text(), file->fileLength, content::curseforge_file_sha1(*file));
    const auto ids = parse_cf_manifest(read_and_remove(archive, cf_manifest_member));

    std::vector<PackEntry> entries;
    // The ids arrive unique and ascending from parse_cf_manifest; 450 of them make chunks of 200,
    // 200 and 50. Entries follow the order of the answers, because they are sorted later.
    for (std::size_t start = 0; start < ids.size(); start += curseforge_mods_chunk) {
        const std::vector<std::uint32_t> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(start),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + curseforge_mods_chunk)));
        for (const auto& mod : catalog::curseforge_mods(http, client, chunk).data) {
            // There is no index path here, so file stays empty; the numeric project id is stored
            // as text.
            entries.push_back(PackEntry{
                mod.name,
                mod.logo ? std::optional<std::string>(mod.logo->thumbnailUrl) : std::nullopt,
                std::string(curseforge_class_kind(mod.classId)),
                "",
                std::to_string(mod.id),
            });
        }
    }
    return entries;
}

}  // namespace

json::Value PackEntry::to_json() const {
    json::Value v = json::Value::object();
    v["title"] = title;
    v["icon"] = json::or_null(icon);
    v["kind"] = kind;
    v["file"] = file;
    v["project_id"] = json::or_null(project_id);
    return v;
}

json::Value to_json(const std::vector<PackEntry>& entries) {
    json::Value out = json::Value::array();
    for (const auto& e : entries) out.push_back(e.to_json());
    return out;
}

std::string_view pack_file_kind(std::string_view path) {
    // find gives npos when there is no slash, and substr then keeps the whole path.
    // "mods/sodium.jar" gives "mods", so "mod"; "mods" alone also gives "mod".
    const std::string_view first = path.substr(0, path.find('/'));
    if (first == "mods") return "mod";
    if (first == "shaderpacks") return "shader";
    if (first == "resourcepacks") return "resourcepack";
    return "other";
}

std::string pack_file_title(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "mods/Sodium-0.5.jar" gives "Sodium-0.5"; ".JAR" is kept, since the match is case-sensitive.
    if (name.ends_with(".jar") || name.ends_with(".zip")) name.remove_suffix(4);
    return std::string(name);
}

std::string_view curseforge_class_kind(std::optional<std::uint32_t> class_id) {
    // An empty optional compares unequal to every id, so a missing class falls through to "mod".
    if (class_id == 12u) return "resourcepack";
    if (class_id == 6552u) return "shader";
    if (class_id == 6945u) return "other";
    return "mod";
}

std::vector<IndexFile> parse_mr_index(std::string_view bytes) {
    const MrIndex index = with_context("invalid modrinth.index.json", [&] { return read_mr_index(bytes); });
    std::vector<IndexFile> out;
    for (const auto& f : index.files) {
        // Files that the client does not take are left out, so they never appear in the preview.
        if (!f.for_client()) continue;
        auto sha1 = f.hashes.find("sha1");
        out.push_back({f.path, sha1 == f.hashes.end() ? std::nullopt : std::optional<std::string>(sha1->second)});
    }
    return out;
}

std::vector<std::uint32_t> parse_cf_manifest(std::string_view bytes) {
    const CfManifest manifest = with_context("invalid manifest.json", [&] { return read_cf_manifest(bytes); });
    // The set drops repeated project ids and orders them ascending.
    std::set<std::uint32_t> ids;
    for (const auto& f : manifest.files)
        if (f.required) ids.insert(f.projectID);
    return {ids.begin(), ids.end()};
}

std::vector<PackEntry> build_pack_entries(const std::vector<IndexFile>& files,
                                          const std::map<std::string, catalog::modrinth::Version>& versions,
                                          const std::map<std::string, catalog::modrinth::Project>& projects) {
    std::vector<PackEntry> out;
    for (const auto& f : files) {
        // The entry starts from the path alone: its title and kind come from the path, with no
        // icon and no project id.
        PackEntry entry{pack_file_title(f.path), std::nullopt, std::string(pack_file_kind(f.path)), f.path,
                        std::nullopt};
        if (f.sha1) {
            auto version = versions.find(*f.sha1);
            if (version != versions.end()) {
                auto project = projects.find(version->second.project_id);
                if (project != projects.end()) {
                    // The catalogue data replaces the path title only when both the version and
                    // its project were found.
                    entry.title = project->second.title;
                    entry.icon = project->second.icon_url;
                    entry.project_id = project->second.id;
                }
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

void sort_pack_entries(std::vector<PackEntry>& entries) {
    std::vector<std::pair<std::string, PackEntry>> keyed;
    keyed.reserve(entries.size());
    // The lower-case key is computed once per entry, not at each comparison. The entries are moved
    // out here and moved back into the same slots below, so the size never changes.
    for (auto& e : entries) keyed.emplace_back(store::to_lower_utf8(e.title), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Kinds compare as plain strings, giving the order "mod", "other", "resourcepack",
        // "shader".
        if (a.second.kind != b.second.kind) return a.second.kind < b.second.kind;
        return a.first < b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}

fs::path download_pack_file(const net::HttpClient& http, const fs::path& data, std::string_view name_base,
                            std::string_view extension, const std::string& url, std::uint64_t size,
                            const std::optional<std::string>& sha1) {
    // unique_sibling gives a name that is not in use, so parallel previews of one pack never share
    // a file.
    const fs::path path = content::unique_sibling(store::cache_dir(data) / name_base, extension);
    // No stop signal is passed, so a preview download runs its retries to the end; size and SHA-1
    // are checked before the file appears.
    net::download_verified(http, net::DownloadJob{url, path, size, sha1});
    return path;
}

std::vector<PackEntry> modpack_contents(const net::HttpClient& http, const net::Endpoints& endpoints,
                                        const fs::path& data, const catalog::CurseForgeAccess& curseforge,
                                        std::string_view source, std::string_view project) {
    std::vector<PackEntry> entries;
    if (source == "modrinth")
        entries = modrinth_contents(http, endpoints, data, project);
    else if (source == "curseforge")
        entries = curseforge_contents(http, endpoints, data, curseforge, project);
    else
        throw Error("unknown source");
    // Sorting happens once here, for either source, after all entries are built.
    sort_pack_entries(entries);
    return entries;
}

}  // namespace qm::modpack
