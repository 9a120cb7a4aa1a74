#include "core/modpack/export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <map>
#include <set>

#include "core/content/identify.hpp"
#include "core/content/mods.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/game/loaders.hpp"
#include "core/net/url.hpp"
#include "core/platform/listed_file.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"
#include "core/zip.hpp"

namespace qm::modpack {
namespace {

// The C library's Unicode character classes, independent of the process locale.
locale_t utf8_locale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
        return lower(x) == lower(y);
    });
}

// Kinds that are compressed already: deflating them again costs time for nothing.
bool stored_uncompressed(const fs::path& source) {
    static constexpr std::array<std::string_view, 7> kinds = {"jar", "zip", "png", "jpg", "ogg", "mca", "webp"};
    const std::string ext = source.filename().extension().string();
    if (ext.size() < 2) return false;
    const std::string_view bare = std::string_view(ext).substr(1);
    return std::any_of(kinds.begin(), kinds.end(), [&](std::string_view k) { return ascii_iequal(bare, k); });
}

// 1980-01-01 00:00:00 local time, the first time a ZIP member can carry.
std::time_t zip_epoch() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void check_target(const fs::path& target, ExportFormat format) {
    const std::string ext(export_extension(format));
    if (target.filename().extension().string() != "." + ext)
        throw Error("the file must end in ." + ext).add_context(target.string());
}

void check_id(std::string_view id) {
    if (!store::is_valid_id(id)) throw Error("bad instance id");
}

// The game folder's folders a pack carries as overrides, in this order.
constexpr std::array<std::string_view, 7> override_folders = {"config",         "resourcepacks", "shaderpacks", "scripts",
                                                              "defaultconfigs", "kubejs",        "datapacks"};

}  // namespace

std::optional<ExportFormat> parse_export_format(std::string_view text) noexcept {
    if (text == "zip") return ExportFormat::zip;
    if (text == "mrpack") return ExportFormat::mrpack;
    return std::nullopt;
}

std::string_view export_extension(ExportFormat format) noexcept {
    return format == ExportFormat::zip ? "zip" : "mrpack";
}

std::string_view export_filter_name(ExportFormat format) noexcept {
    return format == ExportFormat::zip ? "Sicherung (zip)" : "Modrinth-Modpack";
}

std::string export_file_name(std::string_view instance_name) {
    std::string out;
    out.reserve(instance_name.size());
    std::mbstate_t state{};
    const locale_t loc = utf8_locale();
    const locale_t previous = uselocale(loc);
    for (std::size_t i = 0; i < instance_name.size();) {
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, instance_name.data() + i, instance_name.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            // A byte that starts no character: one replacement for it.
            state = std::mbstate_t{};
            out += '_';
            ++i;
            continue;
        }
        if (wc == L'-' || iswalnum_l(static_cast<wint_t>(wc), loc))
            out.append(instance_name.substr(i, n));
        else
            out += '_';
        i += n;
    }
    uselocale(previous);
    return out;
}

namespace {

// The listing's top folder, held open; none when it is not there.
std::shared_ptr<const ListedFolder> open_listed_folder(const fs::path& folder, std::string_view shown) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return nullptr;
        throw os_error("read folder " + std::string(shown), errno);
    }
    return std::make_shared<const ListedFolder>(ListedFolder{std::move(fd), std::string(shown)});
}

// collect_dir_entries below the listing's top folder `top`: the folder open
// as `fd` at `below` (empty for the top itself), at `path` on disk.
void collect_below(const std::shared_ptr<const ListedFolder>& top, int fd, const std::string& below,
                   const fs::path& path, std::string_view prefix, std::span<const std::string_view> skip,
                   std::vector<FileMember>& out) {
    const std::string shown = below.empty() ? top->shown : top->shown + "/" + below;
    auto entries = with_context("read folder " + shown, [&] { return platform::list_folder(fd); });
    // The listing's own order depends on the file system; names in byte
    // order make the archive the same for the same files.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        if (std::find(skip.begin(), skip.end(), entry.name) != skip.end()) continue;
        // The name's own bytes, UTF-8 or not: two files never meet under one
        // member name, and each comes back under the name it had.
        std::string member = std::string(prefix) + "/" + entry.name;
        std::string relative = below.empty() ? entry.name : below + "/" + entry.name;
        if (entry.type == DT_DIR) {
            // Entered without following a link put in its place since.
            auto inner = platform::open_folder_in(fd, entry.name.c_str());
            if (inner.changed()) continue;  // gone, or no folder any more
            if (!inner.fd) throw os_error("read folder " + top->shown + "/" + relative, inner.error);
            collect_below(top, inner.fd.get(), relative, path / entry.name, member, {}, out);
        } else if (entry.type == DT_REG) {
            out.push_back({path / entry.name, std::move(member), top, std::move(relative)});
        }
        // Links are never followed; pipes, sockets and devices hold no data to keep.
    }
}

}  // namespace

void collect_dir_entries(const fs::path& folder, std::string_view shown, std::string_view prefix,
                         std::span<const std::string_view> skip, std::vector<FileMember>& out) {
    const auto top = open_listed_folder(folder, shown);
    if (top) collect_below(top, top->fd.get(), "", folder, prefix, skip, out);
}

std::optional<json::Value> pack_index_file_entry(std::string_view member_path, std::string_view sha1,
                                                 const catalog::modrinth::Version& version,
                                                 const net::Endpoints& endpoints) {
    auto file = std::find_if(version.files.begin(), version.files.end(), [&](const catalog::modrinth::File& f) {
        return f.hashes.sha1 && ascii_iequal(*f.hashes.sha1, sha1);
    });
    if (file == version.files.end()) return std::nullopt;
    if (!net::is_allowed_download_url(file->url, endpoints) || !file->hashes.sha512) return std::nullopt;
    json::Value entry = json::Value::object();
    entry["downloads"] = json::Value::array({file->url});
    entry["env"] = json::Value{{"client", "required"}, {"server", "required"}};
    entry["fileSize"] = file->size;
    entry["hashes"] = json::Value{{"sha1", *file->hashes.sha1}, {"sha512", *file->hashes.sha512}};
    entry["path"] = member_path;
    return entry;
}

std::string build_pack_index(const store::Instance& instance, std::vector<json::Value> files) {
    // Keys of every object in byte order of their names.
    std::map<std::string, std::string> dependencies{{"minecraft", instance.mc_version}};
    std::string_view loader_key;
    switch (instance.loader) {
        case store::Loader::vanilla: break;
        case store::Loader::fabric: loader_key = "fabric-loader"; break;
        case store::Loader::quilt: loader_key = "quilt-loader"; break;
        case store::Loader::forge: loader_key = "forge"; break;
        case store::Loader::neoforge: loader_key = "neoforge"; break;
    }
    if (!loader_key.empty()) {
        if (!instance.loader_version) throw Error("the loader version of this modpack is unknown");
        dependencies.emplace(loader_key, *instance.loader_version);
    }
    std::stable_sort(files.begin(), files.end(), [](const json::Value& a, const json::Value& b) {
        return a.at("path").get_ref<const std::string&>() < b.at("path").get_ref<const std::string&>();
    });

    json::Value index = json::Value::object();
    index["dependencies"] = json::Value::object();
    for (const auto& [key, value] : dependencies) index["dependencies"][key] = value;
    index["files"] = json::Value::array();
    for (auto& f : files) index["files"].push_back(std::move(f));
    index["formatVersion"] = 1;
    index["game"] = "minecraft";
    index["name"] = instance.name;
    index["versionId"] = "1.0.0";
    return json::dump_pretty(index);
}

void write_zip_archive(const fs::path& target, const std::vector<MemoryMember>& memory,
                       const std::vector<FileMember>& files) {
    // The writer builds the archive in a staging file beside the target, one
    // without a name where the file system allows it, and renames it onto the
    // target once it is complete; on failure nothing of it stays.
    zip::Writer writer(target);
    const std::time_t epoch = zip_epoch();
    for (const auto& m : memory) {
        auto index = writer.add_bytes(m.name, m.bytes);
        writer.set_mtime(index, epoch);
    }
    for (const auto& f : files) {
        // Sizes come from the file itself, so members beyond 4 GiB get ZIP64 fields.
        const auto method = stored_uncompressed(f.source) ? zip::Method::store : zip::Method::deflate;
        auto index = f.folder ? writer.add_file(f.name,
                                                zip::ListedFile{f.folder->fd.get(), f.below,
                                                                f.folder->shown + "/" + f.below,
                                                                f.links_followed ? platform::Links::followed
                                                                                 : platform::Links::refused},
                                                method)
                              : writer.add_file(f.name, f.source, method);
        writer.set_mtime(index, epoch);
    }
    writer.close();
}

void write_listed_archive(const fs::path& target, const std::vector<MemoryMember>& memory,
                          const std::function<std::vector<FileMember>()>& list) {
    constexpr int listings = 4;
    for (int listing = 1;; ++listing) {
        try {
            write_zip_archive(target, memory, list());
            return;
        } catch (const zip::ListingChanged& e) {
            if (listing == listings) {
                Error kept("kept changing while it was copied");
                kept.add_context(e.file());
                kept.add_context("write archive");
                throw kept;
            }
        }
    }
}

void export_zip(const fs::path& data, std::string_view id, const fs::path& target) {
    check_id(id);
    check_target(target, ExportFormat::zip);
    store::load_instance(data, id);
    std::vector<MemoryMember> memory{
        {"instance.json", with_context("read instance.json", [&] {
             return store::read_file(store::instance_dir(data, id) / "instance.json");
         })}};
    static constexpr std::array<std::string_view, 3> skipped = {"logs", "crash-reports", ".cache"};
    const fs::path game = store::instance_game_dir(data, id);
    write_listed_archive(target, memory, [&] {
        std::vector<FileMember> files;
        collect_dir_entries(game, game.filename().string(), "minecraft", skipped, files);
        return files;
    });
}

void export_mrpack(const net::HttpClient& http, const net::Endpoints& endpoints, const fs::path& data,
                   std::string_view id, const fs::path& target) {
    check_id(id);
    check_target(target, ExportFormat::mrpack);
    store::Instance instance = store::load_instance(data, id);
    // A loader version the instance leaves open goes into the pack as the one
    // its launch takes; nothing is written back, so the instance stays open
    // to newer builds.
    instance.loader_version = with_context("the loader version of this modpack is unknown",
                                           [&] { return game::launch_loader_version(http, endpoints, instance); });
    const fs::path mods = content::mods_dir(data, id);
    const fs::path game = store::instance_game_dir(data, id);
    const std::string game_shown = game.filename().string(), mods_shown = game_shown + "/mods";

    // SHA-1 to file name; of two equal files the later one is linked.
    std::vector<std::string> enabled;
    for (const auto& mod : content::scan_mods(data, id)) {
        if (!mod.enabled) continue;
        // The listing shows a name that is not UTF-8 with replacement
        // characters, and that text names no file: such a mod is not linked
        // and goes with the overrides under its own name.
        struct stat st {};
        if (::lstat((mods / mod.file).c_str(), &st) != 0 && errno == ENOENT) continue;
        enabled.push_back(mod.file);
    }
    const auto digests = crypto::hex_digest_files(crypto::Algo::sha1, mods, enabled, content::hash_threads);
    std::map<std::string, std::string> by_sha1;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        // A file that could not be read ends the export with the reason, read
        // once more; one that is no regular file any more is not linked.
        auto digest = digests[i];
        if (!digest)
            digest = with_context("read " + mods_shown + "/" + enabled[i], [&] {
                return crypto::hex_digest_listed_file(crypto::Algo::sha1, mods, enabled[i]);
            });
        if (digest) by_sha1[*digest] = enabled[i];
    }
    std::map<std::string, catalog::modrinth::Version> known;
    if (!by_sha1.empty()) {
        std::vector<std::string> sha1s;
        for (const auto& entry : by_sha1) sha1s.push_back(entry.first);
        try {
            known = catalog::modrinth_version_files(http, endpoints, sha1s);
        } catch (const std::exception&) {
            // Offline or refused: the pack then carries every mod itself.
        }
    }
    std::vector<json::Value> linked_files;
    std::set<std::string> linked;
    for (const auto& [sha1, file] : by_sha1) {
        auto version = known.find(sha1);
        if (version == known.end()) continue;
        if (auto entry = pack_index_file_entry("mods/" + file, sha1, version->second, endpoints)) {
            linked_files.push_back(std::move(*entry));
            linked.insert("overrides/mods/" + file);
        }
    }
    std::vector<MemoryMember> memory{{"modrinth.index.json", build_pack_index(instance, std::move(linked_files))}};

    write_listed_archive(target, memory, [&] {
        std::vector<FileMember> files;
        collect_dir_entries(mods, mods_shown, "overrides/mods", {}, files);
        std::erase_if(files, [&](const FileMember& f) { return linked.count(f.name) != 0; });
        for (std::string_view folder : override_folders)
            collect_dir_entries(game / folder, game_shown + "/" + std::string(folder), "overrides/" + std::string(folder),
                                {}, files);
        // Named, not listed: a link there is followed, to a regular file only.
        std::error_code ec;
        if (fs::is_regular_file(game / "options.txt", ec))
            if (auto folder = open_listed_folder(game, game_shown))
                files.push_back({game / "options.txt", "overrides/options.txt", std::move(folder), "options.txt", true});
        return files;
    });
}

}  // namespace qm::modpack
