#include "core/game/install.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/game/assets.hpp"
#include "core/game/download_stage.hpp"
#include "core/game/java.hpp"
#include "core/game/loaders.hpp"
#include "core/game/runtime.hpp"
#include "core/game/versions.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::game {
namespace {

// Ends the run between steps once the launch is stopped.
void check_stop(const VersionInstall& install) {
    if (install.stop && install.stop->stopped()) throw Error(std::string(net::cancelled_text));
}

// The instance's own Java path wins over the settings' one, also when it is
// empty: an instance with an empty path asks for no configured Java at all,
// and the selection treats an empty text as none.
std::optional<std::string> configured_java(const store::Instance& instance, const store::Settings& settings) {
    if (instance.java_path) return instance.java_path;
    return settings.java_path;
}

// The Java a version asks for: its javaVersion's major, 8 without one.
std::uint32_t required_java_major(const VersionJson& version) {
    return version.javaVersion ? version.javaVersion->majorVersion : 8;
}

// The Java for a version: the selection among the places Java may be (the
// configured path first), else, when the version names a runtime component,
// that Mojang runtime installed into the runtimes folder.
fs::path java_for_version(const VersionInstall& install, const VersionJson& version,
                          const std::optional<std::string>& configured) {
    const fs::path runtimes = store::runtimes_dir(install.data);
    try {
        return probe_java(required_java_major(version), configured, runtimes, install.stop);
    } catch (const Error&) {
        if (!version.javaVersion || !version.javaVersion->component) throw;
        check_stop(install);
    }
    return install_java_runtime(*version.javaVersion->component, runtimes, install.client, install.endpoints,
                                install.sink, install.stop);
}

// Puts the loader's version file in place and answers the version id to
// resolve: the Minecraft version itself for vanilla.
std::string install_loader(const VersionInstall& install, const store::Instance& instance,
                           const std::optional<std::string>& configured) {
    const store::Loader loader = instance.loader;
    if (loader == store::Loader::vanilla) return instance.mc_version;

    const std::string loader_version =
        *launch_loader_version(install.client, install.endpoints, instance, install.stop);
    check_stop(install);
    if (loader == store::Loader::fabric || loader == store::Loader::quilt)
        return install_loader_profile(install.client, install.endpoints, install.data, loader, instance.mc_version,
                                      loader_version, install.stop);

    // The installer runs on the Java of the plain Minecraft version.
    const VersionJson plain =
        resolve_version_json(install.client, install.endpoints, install.data, instance.mc_version, install.stop);
    check_stop(install);
    const fs::path java = java_for_version(install, plain, configured);
    check_stop(install);
    return run_loader_installer(install.client, install.endpoints, install.data, loader, instance.mc_version,
                                loader_version, java, install.stop);
}

}  // namespace

PreparedVersion install_version_files(const VersionInstall& install, const store::Instance& instance,
                                      const store::Settings& settings) {
    // The id names folders below; records from the store were checked on load.
    if (!store::is_valid_id(instance.id)) throw Error("bad instance id");
    const std::optional<std::string> configured = configured_java(instance, settings);

    check_stop(install);
    const std::string version_id = install_loader(install, instance, configured);

    check_stop(install);
    PreparedVersion out;
    out.version = resolve_version_json(install.client, install.endpoints, install.data, version_id, install.stop);

    check_stop(install);
    out.game_dir = store::instance_game_dir(install.data, instance.id);
    std::error_code ec;
    fs::create_directories(out.game_dir, ec);
    if (ec) throw os_error(out.game_dir.string(), ec.value());

    // The client jar's job is checked before any library is fetched.
    net::DownloadJob client_jar = client_jar_job(install.data, out.version);

    out.libraries = collect_library_jobs(install.data, out.version.libraries, false, install.endpoints);
    std::vector<net::DownloadJob> jobs = library_download_jobs(out.libraries);
    jobs.push_back(std::move(client_jar));
    drop_jobs_without_url(jobs);
    check_stop(install);
    download_stage(install.sink, install.client, "libraries", std::move(jobs), settings.parallel_downloads,
                   install.stop);

    check_stop(install);
    install_assets(AssetsInstall{.client = install.client,
                                 .endpoints = install.endpoints,
                                 .sink = install.sink,
                                 .data = install.data,
                                 .game_dir = out.game_dir,
                                 .parallel = settings.parallel_downloads,
                                 .stop = install.stop},
                   out.version);

    check_stop(install);
    out.natives_path = store::natives_dir(install.data, instance.id, install.session);
    prepare_natives(out.natives_path, natives_jars(out.libraries));

    check_stop(install);
    out.java = java_for_version(install, out.version, configured);
    return out;
}

}  // namespace qm::game
