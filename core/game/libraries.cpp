#include "core/game/libraries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "core/error.hpp"
#include "core/platform/process.hpp"
#include "core/store/paths.hpp"
#include "core/store/files.hpp"
#include "core/store/validators.hpp"
#include "core/zip.hpp"

namespace qm::game {
namespace {

bool rule_applies(const Rule& rule, bool has_custom_resolution) {
    if (rule.os) {
        if (rule.os->name && *rule.os->name != rule_os_name) return false;
        if (rule.os->arch && *rule.os->arch != rule_os_arch) return false;
    }
    if (rule.features) {
        for (const auto& [name, wanted] : *rule.features) {
            bool actual = name == feature_custom_resolution ? has_custom_resolution : false;
            if (wanted != actual) return false;
        }
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A jar named "...:natives-<platform>" is itself a natives jar.
bool is_natives_name(std::string_view name) {
    auto parts = split(name, ':');
    return parts.size() >= 4 && parts[3].starts_with("natives-");
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

LibraryFile flagged(LibraryFile file, bool on_classpath, bool extract) {
    file.on_classpath = on_classpath;
    file.extract = extract;
    return file;
}

bool is_native_library(std::string_view name) {
    return name.ends_with(".so") || name.ends_with(".dll") || name.ends_with(".dylib") || name.ends_with(".jnilib");
}

Error too_large(const fs::path& jar) { return Error("natives archive too large: " + jar.string()); }

// Whether `target` already holds what the member declares: a regular file of
// the folder's own (neither a link nor linked from elsewhere) of the member's
// size and CRC-32, as unpacking it would leave it.
bool holds_member(const fs::path& target, std::uint64_t size, std::optional<std::uint32_t> crc) {
    if (!crc) return false;
    platform::UniqueFd in(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    return zip::crc32_of(in.get()) == crc;
}

// Streams one member into `target`. The sizes the archive states are not
// trusted: what really comes out is counted against both caps. With `reuse`,
// a file already there that holds the member stays as it is; any other entry
// of that name is replaced, never written through.
void write_member(const zip::Archive& archive, std::uint64_t index, const fs::path& jar, const fs::path& target,
                  std::uint64_t& total, bool reuse) {
    const std::uint64_t declared = archive.declared_size(index);
    if (declared > natives_member_cap || total + declared > natives_total_cap) throw too_large(jar);
    if (reuse) {
        if (holds_member(target, declared, with_context(jar.string(), [&] { return archive.declared_crc(index); }))) {
            total += declared;
            return;
        }
        std::error_code ignored;
        fs::remove_all(target, ignored);
    }

    zip::Member member = with_context(jar.string(), [&] { return archive.open(index); });
    // O_NOFOLLOW: a link planted at the target is an error, never followed.
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) throw os_error(target.string(), errno);
    try {
        std::uint64_t written = 0;
        char buf[65536];
        for (std::size_t n; (n = with_context(jar.string(), [&] { return member.read(buf, sizeof buf); })) > 0;) {
            written += n;
            total += n;
            if (written > natives_member_cap || total > natives_total_cap) throw too_large(jar);
            with_context(target.string(), [&] { store::write_all(out.get(), std::string_view(buf, n)); });
        }
    } catch (const Error&) {
        // Leave no half-written library behind; the error goes on to the caller.
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
}

}  // namespace

bool rules_allow(const std::vector<Rule>& rules, bool has_custom_resolution) {
    if (rules.empty()) return true;
    bool allowed = false;
    for (const auto& rule : rules)
        if (rule_applies(rule, has_custom_resolution)) allowed = rule.action == "allow";
    return allowed;
}

std::string maven_path(std::string_view name) {
    std::size_t at = name.find('@');
    std::string_view coordinate = name.substr(0, at);
    std::string_view extension = at == std::string_view::npos ? "jar" : name.substr(at + 1);
    auto parts = split(coordinate, ':');
    if (parts.size() < 3) throw Error("bad maven name " + std::string(name));
    // group/artifact/version/artifact-version[-classifier].extension, built by
    // appending (prepending to a temporary trips a false -Wrestrict in g++ 12).
    std::string path = replace_all(std::string(parts[0]), ".", "/");
    path.append("/").append(parts[1]).append("/").append(parts[2]).append("/");
    path.append(parts[1]).append("-").append(parts[2]);
    if (parts.size() >= 4) path.append("-").append(parts[3]);
    path.append(".").append(extension);
    return path;
}

LibraryFile artifact_job(const fs::path& libraries, const Artifact& artifact) {
    if (!artifact.path) throw Error("library without path");
    LibraryFile file;
    file.path = store::safe_join(libraries, *artifact.path);
    file.url = artifact.url;
    file.sha1 = artifact.sha1;
    file.size = artifact.size;
    return file;
}

std::vector<LibraryFile> collect_library_jobs(const fs::path& data, const std::vector<Library>& libraries,
                                              bool has_custom_resolution, const net::Endpoints& endpoints) {
    const fs::path libraries_dir = store::libraries_dir(data);
    std::vector<LibraryFile> out;
    for (const auto& lib : libraries) {
        if (!rules_allow(lib.rules, has_custom_resolution)) continue;
        const bool natives_name = is_natives_name(lib.name);
        const Artifact* main = lib.downloads && lib.downloads->artifact ? &*lib.downloads->artifact : nullptr;
        if (lib.natives) {
            auto entry = lib.natives->find(std::string(natives_key));
            if (entry != lib.natives->end() && lib.downloads && lib.downloads->classifiers) {
                std::string classifier = replace_all(entry->second, "${arch}", natives_arch);
                auto found = lib.downloads->classifiers->find(classifier);
                if (found != lib.downloads->classifiers->end())
                    out.push_back(flagged(artifact_job(libraries_dir, found->second), false, true));
            }
            // A library with a natives map never falls back to its maven path.
            if (!main) continue;
        }
        if (main) {
            out.push_back(flagged(artifact_job(libraries_dir, *main), true, natives_name));
            continue;
        }
        Artifact maven;
        maven.path = maven_path(lib.name);
        maven.url = (lib.url ? *lib.url : endpoints.libraries + "/") + *maven.path;
        out.push_back(flagged(artifact_job(libraries_dir, maven), true, natives_name));
    }
    return out;
}

fs::path client_jar_path(const fs::path& data, const VersionJson& version) {
    if (!store::is_plain_file_name(version.id)) throw Error("bad version id");
    return store::versions_dir(data) / version.id / (version.id + ".jar");
}

net::DownloadJob client_jar_job(const fs::path& data, const VersionJson& version) {
    if (!version.downloads || !version.downloads->client) throw Error("no client download");
    const Artifact& client = *version.downloads->client;
    return net::DownloadJob{client.url, client_jar_path(data, version), client.size, client.sha1};
}

std::vector<net::DownloadJob> library_download_jobs(const std::vector<LibraryFile>& files) {
    std::vector<net::DownloadJob> jobs;
    jobs.reserve(files.size());
    for (const auto& f : files) jobs.push_back(net::DownloadJob{f.url, f.path, f.size, f.sha1});
    return jobs;
}

void drop_jobs_without_url(std::vector<net::DownloadJob>& jobs) {
    std::erase_if(jobs, [](const net::DownloadJob& job) { return job.url.empty(); });
}

std::vector<std::string> build_arguments(const std::vector<Arg>& args, bool has_custom_resolution) {
    std::vector<std::string> out;
    for (const auto& arg : args) {
        if (const auto* plain = std::get_if<std::string>(&arg)) {
            out.push_back(*plain);
            continue;
        }
        const auto& ruled = std::get<Ruled>(arg);
        if (rules_allow(ruled.rules, has_custom_resolution))
            out.insert(out.end(), ruled.value.begin(), ruled.value.end());
    }
    return out;
}

std::vector<fs::path> natives_jars(const std::vector<LibraryFile>& files) {
    std::vector<fs::path> out;
    for (const auto& f : files)
        if (f.extract) out.push_back(f.path);
    return out;
}

namespace {

// Unpacks as extract_natives does. With `made`, files already in the folder
// that hold a member are kept (see write_member), and the name of every file
// kept or written goes into `made`.
void unpack_natives(const std::vector<fs::path>& jars, const fs::path& folder, std::set<std::string>* made) {
    std::uint64_t total = 0;
    for (const auto& jar : jars) {
        const zip::Archive archive = with_context(jar.string(), [&] { return zip::Archive(jar); });
        for (std::uint64_t index = 0; index < archive.size(); ++index) {
            // The name's own bytes: a decoding guess could turn a control byte
            // into some other character that the checks below let pass.
            const std::string name = with_context(jar.string(), [&] { return archive.raw_name(index); });
            if (!store::is_valid_utf8(name)) throw Error("natives member name is not UTF-8: " + jar.string());
            if (name.ends_with('/') || name.ends_with('\\') || name.size() < 3 || name.starts_with("META-INF"))
                continue;
            // A member whose Unix mode marks it as anything but a regular file
            // (a link, above all) is never written out.
            const mode_t type = archive.unix_type(index);
            if (!is_native_library(name) || (type != 0 && type != S_IFREG)) continue;
            // The whole name must stay inside the folder; the file lands flat
            // under its base name.
            store::safe_join(folder, name);
            std::size_t slash = name.find_last_of("/\\");
            std::string_view base = std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
            write_member(archive, index, jar, store::safe_join(folder, base), total, made != nullptr);
            if (made) made->emplace(base);
        }
    }
}

}  // namespace

void prepare_natives(const fs::path& folder, const std::vector<fs::path>& jars) {
    // The folder ends up holding the jars' files and nothing else. Files the
    // last start left that still hold what the jars do are kept rather than
    // unpacked again (megabytes on every launch); every other entry goes.
    std::set<std::string> before;
    struct stat st {};
    std::error_code ec;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            before.insert(it->path().filename().string());
    } else {
        fs::remove_all(folder, ec);  // most often it simply is not there
    }
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) throw os_error(folder.string(), ec.value());

    std::set<std::string> made;
    auto drop_the_rest = [&] {
        std::error_code ignored;
        for (const auto& name : before)
            if (!made.count(name)) fs::remove_all(folder / name, ignored);
    };
    try {
        unpack_natives(jars, folder, &made);
    } catch (...) {
        drop_the_rest();
        throw;
    }
    drop_the_rest();
}

void extract_natives(const std::vector<fs::path>& jars, const fs::path& folder) { unpack_natives(jars, folder, nullptr); }

}  // namespace qm::game
