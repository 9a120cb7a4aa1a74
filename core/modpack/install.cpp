#include "core/modpack/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/catalog/modrinth.hpp"
#include "core/content/identify.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/modpack/archive.hpp"
#include "core/modpack/install_steps.hpp"
#include "core/net/url.hpp"
#include "core/store/instance_commands.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::modpack {

unsigned pack_parallelism(const store::Settings& settings) {
    return std::max<unsigned>(settings.parallel_downloads, 1);
}

UnfinishedInstance::UnfinishedInstance(PackRun& run, std::string id) : data_(run.env.data), id_(std::move(id)) {
    run.created(id_);
}

UnfinishedInstance::~UnfinishedInstance() {
    if (complete_) return;
    try {
        store::remove_instance(data_, id_);
    } catch (const std::exception&) {
        // What cannot be removed stays; the install's own error is what counts.
    }
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void claim_target(std::set<fs::path>& targets, const fs::path& target, std::string_view shown) {
    if (!targets.insert(target).second) throw Error("duplicate file path: " + std::string(shown));
}

void download_pack_jobs(PackRun& run, const fs::path& game, std::vector<net::DownloadJob> jobs, unsigned parallel) {
    // A file the overrides put at a job's target may have the right size and
    // other bytes: it stays only when its SHA-1 is the one the pack names.
    for (const auto& job : jobs) {
        run.check_stop();
        struct stat st {};
        if (!job.sha1 || ::lstat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool same = false;
        try {
            same = net::digest_matches(crypto::hex_digest_file(crypto::Algo::sha1, job.path, &run.stop), *job.sha1);
        } catch (const std::exception&) {
            // Unreadable: replaced like any other wrong file.
        }
        run.check_stop();
        if (!same) ::unlink(job.path.c_str());
    }
    run.check_stop();
    std::map<std::string, std::string, std::less<>> mods;
    for (const auto& job : jobs) {
        if (!job.sha1 || job.path.parent_path() != game / "mods" || job.path.extension() != ".jar") continue;
        std::string digest = *job.sha1;  // as the pack wrote it; the download compared it without case
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        mods[job.path.filename().string()] = std::move(digest);
    }
    net::download_pack_files(run.env.sink, run.env.http, std::move(jobs), parallel, &run.stop);
    // Every target now holds the bytes of its digest: checked while streaming,
    // or found in place with that digest.
    run.fetched_mods.merge(mods);
}

void identify_pack_mods(PackRun& run, std::string_view id) noexcept {
    try {
        content::identify_mods_by_hash(run.env.data, run.env.http, run.env.endpoints, id, run.fetched_mods, &run.stop);
    } catch (const std::exception&) {
        // The pack is installed; its mods are only shown by their file names.
    }
}

void fetch_pack_archive(PackRun& run, const net::DownloadJob& job) {
    net::download_verified(run.env.http, job, &run.stop);
    run.check_stop();
}

void set_icon_from_url(PackRun& run, std::string_view id, const std::optional<std::string>& icon) noexcept {
    if (!icon) return;
    // Takes at most one byte beyond the limit before it gives up.
    class IconSink : public net::BodySink {
    public:
        void begin(long, const std::string&) override {}
        void write(const char* data, std::size_t size) override {
            if (size > max_pack_icon_bytes - bytes.size()) throw Error("icon is too large (max 3 MB)");
            bytes.append(data, size);
        }
        std::string bytes;
    };
    try {
        auto url = net::allowed_image_url(*icon, run.env.endpoints);
        if (!url) return;
        IconSink sink;
        run.env.http.stream(net::Request::get(*url).stop_on(&run.stop), sink);
        store::set_instance_icon_bytes(run.env.data, id, sink.bytes);
    } catch (const std::exception&) {
        // A pack without its picture is still a pack.
    }
}

namespace {

// One download job per file the client needs, in index order.
std::vector<net::DownloadJob> mrpack_jobs(const MrIndex& index, const fs::path& game, const net::Endpoints& endpoints) {
    std::vector<net::DownloadJob> jobs;
    std::set<fs::path> targets;
    for (const auto& file : index.files) {
        if (!file.for_client()) continue;
        std::optional<net::Url> url;
        for (const auto& candidate : file.downloads)
            if ((url = net::allowed_download_url(candidate, endpoints))) break;
        if (!url) throw Error("no allowed download host for " + file.path);
        auto sha1 = file.hashes.find("sha1");
        if (sha1 == file.hashes.end()) throw Error("file without sha1");
        fs::path target = store::safe_join(game, file.path);
        claim_target(targets, target, file.path);
        jobs.push_back(net::DownloadJob{url->text(), std::move(target), file.fileSize, sha1->second});
    }
    return jobs;
}

}  // namespace

PackInstallResult install_mrpack_archive(PackRun& run, const zip::Archive& archive, unsigned parallel) {
    const PackEnv& env = run.env;
    run.check_stop();
    const std::string bytes = read_archive_entry(archive, mr_index_member);
    const MrIndex index = with_context("invalid modrinth.index.json", [&] { return read_mr_index(bytes); });
    auto minecraft = index.dependencies.find("minecraft");
    if (minecraft == index.dependencies.end()) throw Error("pack has no minecraft version");
    auto [loader, loader_version] = pack_loader_from_dependencies(index.dependencies);

    run.check_stop();
    store::Instance instance =
        store::new_instance(env.data, index.name, minecraft->second, loader, loader_version, "mrpack");
    UnfinishedInstance unfinished(run, instance.id);
    const fs::path game = store::instance_game_dir(env.data, instance.id);
    auto jobs = mrpack_jobs(index, game, env.endpoints);
    // The client's overrides replace the common ones: each folder is one
    // unpack, in which a file is written once.
    std::vector<SkippedMember> skipped = extract_archive_folder(archive, "overrides", game, &run.stop);
    for (auto& member : extract_archive_folder(archive, "client-overrides", game, &run.stop))
        skipped.push_back(std::move(member));
    download_pack_jobs(run, game, std::move(jobs), parallel);
    run.check_stop();
    unfinished.complete();
    return PackInstallResult{std::move(instance), {}, std::move(skipped)};
}

PackInstallResult install_modrinth_pack(PackRun& run, std::string_view project, std::string_view version,
                                        const std::optional<std::string>& icon) {
    const PackEnv& env = run.env;
    catalog::check_modrinth_id(project);
    const auto versions = catalog::modrinth_pack_versions_list(env.http, env.endpoints, project, &run.stop);
    auto chosen = std::find_if(versions.begin(), versions.end(),
                               [&](const catalog::modrinth::Version& v) { return v.id == version; });
    if (chosen == versions.end() || !store::is_plain_file_name(chosen->id)) throw Error("version not found");
    const catalog::modrinth::File* file = catalog::primary_file(*chosen);
    if (!file) throw Error("version has no file");
    const auto url = net::allowed_download_url(file->url, env.endpoints);
    if (!url || !file->filename.ends_with(".mrpack")) throw Error("unexpected pack file");

    // Kept after a failure, so that a second try of this version fetches nothing.
    const fs::path archive = store::cache_dir(env.data) / (chosen->id + ".mrpack");
    fetch_pack_archive(run, net::DownloadJob{url->text(), archive, file->size, file->hashes.sha1});
    PackInstallResult result =
        install_mrpack_archive(run, zip::Archive(archive, &run.stop), pack_parallelism(env.settings()));
    const std::string& id = result.instance.id;

    run.check_stop();
    store::modify_instance(env.data, id,
                           [&](store::Instance& record) { record.source = "modrinth:" + std::string(project); });
    remove_quietly(archive);
    set_icon_from_url(run, id, icon);
    run.check_stop();
    identify_pack_mods(run, id);
    run.check_stop();
    result.instance = store::load_instance(env.data, id);
    return result;
}

PackInstallResult import_pack_file(PackRun& run, const fs::path& path) {
    const store::Settings settings = run.env.settings();
    run.check_stop();
    // Whatever ends an import names the pack it came from: several can be
    // imported one after the other.
    return with_context("import " + path.string(), [&] {
        const zip::Archive archive(path, &run.stop);
        const PackKind kind = detect_pack_kind(archive);
        run.check_stop();
        if (kind == PackKind::mrpack) {
            PackInstallResult result = install_mrpack_archive(run, archive, pack_parallelism(settings));
            run.check_stop();
            identify_pack_mods(run, result.instance.id);
            run.check_stop();
            return result;
        }
        const auto cf = catalog::available_curseforge_client(settings, run.env.endpoints);
        return install_curseforge_archive(run, cf, archive, pack_parallelism(settings));
    });
}

}  // namespace qm::modpack
