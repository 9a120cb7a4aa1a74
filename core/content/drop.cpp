#include "core/content/drop.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/content/files.hpp"
#include "core/content/index.hpp"
#include "core/content/mods.hpp"
#include "core/content/worlds.hpp"
#include "core/error.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/validators.hpp"
#include "core/zip.hpp"

namespace qm::content {
namespace {

bool exists_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A dropped file, opened once: every later step reads this descriptor, so a
// FIFO or a folder put in place of the file after its check is never opened.
struct Dropped {
    platform::UniqueFd fd;
    struct stat st {};
};

// Opened without blocking (a FIFO at the path cannot hang us), links
// followed; nothing unless it is a regular file we can read.
std::optional<Dropped> open_dropped(const fs::path& source) {
    Dropped d{platform::UniqueFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))};
    if (!d.fd || ::fstat(d.fd.get(), &d.st) != 0 || !S_ISREG(d.st.st_mode)) return std::nullopt;
    return d;
}

// The open file by a name of its own: opening this yields that very file,
// whatever stands at the dropped path by then.
fs::path name_of(const platform::UniqueFd& fd) {
    return fs::path("/proc/self/fd") / std::to_string(fd.get());
}

// The skip reason of a file that is not usable here, or nullopt with `kind`
// (and `world`) set.
std::optional<std::string> classify(const fs::path& root, const store::Instance& instance, const Dropped& file,
                                    const std::string& name, std::string& kind, std::optional<std::string>& world) {
    if (static_cast<std::uint64_t>(file.st.st_size) > max_dropped_bytes) return "too large";
    // Only names the listings show are taken: a bare ".jar" is no mod.
    if (is_mod_file_name(name) && !is_disabled_name(name)) {
        if (instance.loader == store::Loader::vanilla) return "Vanilla loads no mods";
        kind = "mod";
        return std::nullopt;
    }
    if (!is_pack_file_name(name) || is_disabled_name(name)) return "unsupported file type";
    auto pack = classify_pack_entries(zip_entry_names(name_of(file.fd), max_classified_entries));
    if (!pack) return "not a resource pack, shader or data pack";
    kind = std::string(kind_name(*pack));
    if (*pack == PackKind::datapack) {
        auto worlds = list_instance_worlds(root, instance.id);
        if (worlds.empty()) return "create a world first";
        world = worlds.front().folder;  // the one played last
    }
    return std::nullopt;
}

// Writes all of `in` (from its start) to the new file `out`.
void copy_bytes(int in, int out) {
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::sendfile(out, in, &offset, 1 << 30);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (offset == 0 && (errno == EINVAL || errno == ENOSYS)) break;  // no sendfile here: plain reads
        throw os_error(errno);
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::pread(in, buf.data(), buf.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw os_error(errno);
        if (n == 0) return;
        store::write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
}

// Copies the dropped file into folder/name through a temporary of its own;
// false when folder/name appeared meanwhile (the copy is then removed).
bool copy_in(const Dropped& source, const fs::path& folder, const std::string& name) {
    const fs::path target = folder / name;
    const fs::path part = unique_sibling(target, ".part");
    try {
        platform::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st.st_mode & 0777));
        if (!out) throw os_error(errno);
        copy_bytes(source.fd.get(), out.get());
        if (::close(out.release()) != 0) throw os_error(errno);
        if (rename_no_replace(part, target)) return true;
    } catch (...) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove(part, ignored);
    return false;
}

}  // namespace

json::Value AddedFile::to_json() const {
    json::Value v = json::Value::object();
    v["name"] = name;
    v["kind"] = kind;
    v["world"] = json::or_null(world);
    return v;
}

json::Value AddFilesResult::to_json() const {
    json::Value v = json::Value::object();
    v["added"] = json::array_of(added);
    json::Value skips = json::Value::array();
    for (const auto& [name, reason] : skipped) skips.push_back(json::Value::array({name, reason}));
    v["skipped"] = std::move(skips);
    return v;
}

std::optional<PackKind> classify_pack_entries(const std::vector<std::string>& names) {
    auto any = [&](auto&& test) { return std::any_of(names.begin(), names.end(), test); };
    if (any([](const std::string& n) { return n.starts_with("shaders/"); })) return PackKind::shader;
    if (!any([](const std::string& n) { return n == "pack.mcmeta"; })) return std::nullopt;
    if (any([](const std::string& n) { return n.starts_with("assets/"); })) return PackKind::resourcepack;
    if (any([](const std::string& n) { return n.starts_with("data/"); })) return PackKind::datapack;
    return PackKind::resourcepack;
}

std::vector<std::string> zip_entry_names(const fs::path& path, std::size_t limit) {
    std::vector<std::string> names;
    try {
        zip::Archive archive(path);
        for (std::uint64_t i = 0; i < archive.size() && names.size() < limit; ++i) names.push_back(archive.name(i));
    } catch (const std::exception&) {
        return {};  // not an archive we can read: no pack
    }
    return names;
}

AddFilesResult add_files(const fs::path& root, std::string_view id, const std::vector<std::string>& paths) {
    const store::Instance instance = store::load_instance(root, id);
    AddFilesResult result;
    for (std::size_t i = 0; i < paths.size() && i < max_dropped_files; ++i) {
        const fs::path source(paths[i]);
        const std::string name = name_as_text(source.filename());
        std::optional<Dropped> file;
        if (source.is_absolute() && store::is_plain_file_name(name)) file = open_dropped(source);
        if (!file) {
            result.skipped.emplace_back(name, "not a file");
            continue;
        }
        if (after_drop_check) after_drop_check(source);
        std::string kind;
        std::optional<std::string> world;
        if (auto reason = classify(root, instance, *file, name, kind, world)) {
            result.skipped.emplace_back(name, std::move(*reason));
            continue;
        }
        const fs::path folder = kind == "mod" ? mods_dir(root, id) : content_folder(root, id, kind, world);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw os_error(ec.value());
        if (exists_followed(folder / name) || exists_followed(folder / (name + ".disabled")) ||
            !copy_in(*file, folder, name)) {
            result.skipped.emplace_back(name, "already there");
            continue;
        }
        result.added.push_back({name, std::move(kind), std::move(world)});
    }
    return result;
}

}  // namespace qm::content
