/*
 * Installs a CurseForge modpack as a new instance. install_curseforge_pack finds the chosen file
 * among the project's files, downloads the zip into the cache and passes it to
 * install_curseforge_archive. That function reads the manifest, creates the instance and looks up
 * every required file and its project in the catalogue in chunks. Files with an allowed download
 * address become download jobs in the folder given by their project's class. All others, including
 * required files the catalogue did not return, are listed as manual files and recorded as missing.
 * Stop checks between the steps let a cancelled run end early, and unfinished.complete() is
 * reached only after every step has succeeded.
 */
#include <algorithm>
#include <map>
#include <set>

#include "core/error.hpp"
#include "core/modpack/archive.hpp"
#include "core/modpack/install.hpp"
#include "core/modpack/install_steps.hpp"
#include "core/modpack/missing.hpp"
#include "core/net/url.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::modpack {
namespace {

namespace cf = catalog::curseforge;

// At most this many ids go into one catalogue lookup.
constexpr std::size_t lookup_chunk = 200;

// The file's SHA-1: the first hash of algorithm 1, as the catalogue wrote it.
std::optional<std::string> file_sha1(const cf::FileInfo& file) {
    for (const auto& h : file.hashes)
        if (h.algo == 1) return h.value;
    return std::nullopt;
}

// Calls `fetch` with the ids in chunks of at most 200, one after the other,
// and appends what each answers.
template <class T, class F>
std::vector<T> in_chunks(const std::vector<std::uint32_t>& ids, F&& fetch) {
    std::vector<T> out;
    // Example: 450 ids give the chunks [0,200), [200,400) and [400,450); the min keeps the last
    // chunk's end inside the vector. An empty list makes no call and returns an empty vector.
    for (std::size_t start = 0; start < ids.size(); start += lookup_chunk) {
        std::vector<std::uint32_t> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(start),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + lookup_chunk)));
        // The answers are appended in chunk order, but within a chunk they keep whatever order the
        // catalogue answers in, not necessarily the order of the ids.
        auto answer = fetch(chunk).data;
        std::move(answer.begin(), answer.end(), std::back_inserter(out));
    }
    return out;
}

// A file name from the catalogue names one file in its folder, nothing else.
const std::string& plain_name(const std::string& name) {
    // The install throws here instead of renaming, so it stops at the first name the check refuses
    // and never writes that name below the game folder.
    if (!store::is_plain_file_name(name)) throw Error("unsafe path: " + name);
    return name;
}

}  // namespace

std::string_view curseforge_folder(std::optional<std::uint32_t> class_id) {
    // A project the mod lookup did not return arrives as nullopt, is read as 0, and goes to "mods"
    // like any unknown class.
    switch (class_id.value_or(0)) {
        case 6945:
            return "datapacks";
        case 6552:
            return "shaderpacks";
        case 12:
            return "resourcepacks";
        default:
            return "mods";
    }
}

PackInstallResult install_curseforge_archive(PackRun& run, const catalog::CurseForgeClient& client,
                                             const zip::Archive& archive, unsigned parallel) {
    const PackEnv& env = run.env;
    run.check_stop();
    const std::string bytes = read_archive_entry(archive, cf_manifest_member);
    const CfManifest manifest = with_context("invalid manifest.json", [&] { return read_cf_manifest(bytes); });
    auto [loader, loader_version] = pack_loader_from_cf_loaders(manifest.minecraft.modLoaders);

    run.check_stop();
    store::Instance instance =
        store::new_instance(env.data, manifest.name, manifest.minecraft.version, loader, loader_version, "curseforge");
    UnfinishedInstance unfinished(run, instance.id);
    const fs::path game = store::instance_game_dir(env.data, instance.id);

    // Optional files are left out entirely: they are neither downloaded nor reported as manual.
    std::vector<CfFile> required;
    std::copy_if(manifest.files.begin(), manifest.files.end(), std::back_inserter(required),
                 [](const CfFile& f) { return f.required; });
    std::vector<std::uint32_t> file_ids, project_ids;
    for (const auto& f : required) {
        file_ids.push_back(f.fileID);
        project_ids.push_back(f.projectID);
    }
    const auto records = in_chunks<cf::FileInfo>(file_ids, [&](const std::vector<std::uint32_t>& chunk) {
        return catalog::curseforge_files_by_ids(env.http, client, chunk, &run.stop);
    });
    // A project missing from the lookup's answer gets no entry, so folder_of falls back to "mods"
    // for it.
    std::map<std::uint32_t, std::optional<std::uint32_t>> class_of;
    for (const auto& mod : in_chunks<cf::Mod>(project_ids, [&](const std::vector<std::uint32_t>& chunk) {
             return catalog::curseforge_mods(env.http, client, chunk, &run.stop);
         }))
        class_of[mod.id] = mod.classId;
    auto folder_of = [&](std::uint32_t project) {
        auto it = class_of.find(project);
        return curseforge_folder(it == class_of.end() ? std::nullopt : it->second);
    };

    // A file id names one file of the catalogue: a pack that lists it twice
    // gets it once. Two different files for one target are still refused.
    std::vector<net::DownloadJob> jobs;
    std::vector<ManualFile> manual;
    std::set<std::uint32_t> taken;
    std::set<fs::path> targets;
    for (const auto& record : records) {
        // taken also serves the loop below, which uses it to find required file ids that no record
        // covered.
        if (!taken.insert(record.id).second) continue;
        const std::string_view folder = folder_of(record.modId);
        const std::string& name = plain_name(record.fileName);
        // A record without an address, or with one that allowed_download_url rejects, goes to the
        // manual list under its catalogue name.
        const auto url =
            record.downloadUrl ? net::allowed_download_url(*record.downloadUrl, env.endpoints) : std::nullopt;
        if (url) {
            fs::path target = game / folder / name;
            claim_target(targets, target, std::string(folder) + "/" + name);
            jobs.push_back(net::DownloadJob{url->text(), std::move(target), record.fileLength, file_sha1(record)});
        } else {
            manual.push_back(ManualFile{name, record.modId, std::string(folder)});
        }
    }
    // A required file the catalogue does not know is still the pack's: the
    // user learns which one it was.
    for (const auto& f : required)
        if (taken.insert(f.fileID).second)
            manual.push_back(ManualFile{"cf-" + std::to_string(f.projectID) + "-" + std::to_string(f.fileID),
                                        f.projectID, std::string(folder_of(f.projectID))});

    // Overrides are extracted before the downloads run, and the members the extraction skipped are
    // handed back in the result.
    std::vector<SkippedMember> skipped = extract_archive_folder(archive, manifest.overrides, game, &run.stop);
    download_pack_jobs(run, game, std::move(jobs), parallel);
    run.check_stop();
    // The missing list is written only after the downloads and a further stop check, so a
    // cancelled run does not write it.
    write_missing(env.data, instance.id, manual);
    unfinished.complete();
    return PackInstallResult{std::move(instance), std::move(manual), std::move(skipped)};
}

PackInstallResult install_curseforge_pack(PackRun& run, std::string_view project, std::string_view version,
                                          const std::optional<std::string>& icon) {
    const PackEnv& env = run.env;
    const std::uint32_t project_id = catalog::parse_u32(project);
    // The version string is the pack's file id, and it must appear in the project's file list.
    const std::uint32_t file_id = catalog::parse_u32(version);
    const store::Settings settings = env.settings();
    const auto client = catalog::available_curseforge_client(settings, env.endpoints);

    const auto files = catalog::curseforge_files(env.http, client, project_id, &run.stop).data;
    auto file = std::find_if(files.begin(), files.end(), [&](const cf::FileInfo& f) { return f.id == file_id; });
    if (file == files.end()) throw Error("version not found");
    if (!file->downloadUrl) throw Error(std::string(curseforge_refusal));
    const auto url = net::allowed_download_url(*file->downloadUrl, env.endpoints);
    // The pack must come from an allowed host and must be a .zip; anything else is refused before
    // any download.
    if (!url || !file->fileName.ends_with(".zip")) throw Error("unexpected pack file");

    // The cache name depends only on the file id, so a retry after a cancelled run uses the same
    // path.
    const fs::path archive = store::cache_dir(env.data) / ("cf-" + std::to_string(file_id) + ".zip");
    fetch_pack_archive(run, net::DownloadJob{url->text(), archive, file->fileLength, file_sha1(*file)});
    // The archive goes once it has served, whatever the outcome; a cancelled
    // run leaves it for the next try.
    struct RemoveArchive {
        const PackRun& run;
        const fs::path& archive;
        // The destructor also runs when the install throws. run and archive are declared before
        // this struct, so both references outlive it.
        ~RemoveArchive() {
            if (!run.stopped()) remove_quietly(archive);
        }
    } remove_archive{run, archive};
    PackInstallResult result =
        install_curseforge_archive(run, client, zip::Archive(archive, &run.stop), pack_parallelism(settings));
    // On success the archive is removed here, before the later store steps, instead of waiting for
    // the guard at the end of the scope.
    remove_quietly(archive);

    run.check_stop();
    store::modify_instance(env.data, result.instance.id, [&](store::Instance& record) {
        record.source = "curseforge:" + std::to_string(project_id);
    });
    set_icon_from_url(run, result.instance.id, icon);
    run.check_stop();
    identify_pack_mods(run, result.instance.id);
    run.check_stop();
    // The instance is reloaded so the result shows the source, icon and mod identification that
    // the steps above wrote to the store.
    result.instance = store::load_instance(env.data, result.instance.id);
    return result;
}

}  // namespace qm::modpack
