/*
 * Builds one listing of everything in an instance and routes enable, disable and remove requests
 * by kind. Mods come from scan_mods with their details already attached. Resource packs, shader
 * packs and each world's data packs are gathered by scan_content_folder, which receives the mod
 * index and group map read once per listing. Pack files still to be fetched by hand are appended
 * last. Requests for pack kinds pass through resolve_content_file before any rename or delete,
 * while kind "mod" goes to the mod operations.
 */
#include "core/content/content.hpp"

#include "core/content/files.hpp"
#include "core/content/mods.hpp"
#include "core/error.hpp"
#include "core/modpack/missing.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

// Only worlds that pass every check below count toward this cap, so skipped folders do not use it
// up.
constexpr std::size_t max_worlds = 100;

// A pack file still to be fetched by hand, as the listing shows it.
ContentEntry missing_entry(modpack::ManualFile f) {
    ContentEntry c;
    // The folder decides the kind: "shaderpacks" gives "shader", "resourcepacks" gives
    // "resourcepack", and any other folder is listed as a mod.
    c.kind = f.folder == "shaderpacks" ? "shader" : f.folder == "resourcepacks" ? "resourcepack" : "mod";
    std::string_view title = f.name;
    while (title.ends_with(".jar")) title.remove_suffix(4);
    c.title = std::string(title);
    c.file = std::move(f.name);
    // No file exists yet, so the entry is shown disabled, and cf_id carries the file's project
    // number.
    c.enabled = false;
    c.missing = true;
    c.cf_id = f.project_id;
    return c;
}

}  // namespace

PackKind parse_content_kind(std::string_view text) {
    if (text == "resourcepack") return PackKind::resourcepack;
    if (text == "shader") return PackKind::shader;
    if (text == "datapack") return PackKind::datapack;
    // "mod" falls through to here as well: only the three pack kinds parse.
    throw Error("unknown content type");
}

std::string_view kind_name(PackKind kind) noexcept {
    switch (kind) {
        case PackKind::resourcepack: return "resourcepack";
        case PackKind::shader: return "shader";
        case PackKind::datapack: return "datapack";
    }
    // Reached only for a value outside the enumerators, since every enumerator returns above.
    return "";
}

json::Value ContentEntry::to_json() const {
    json::Value v = json::Value::object();
    v["kind"] = kind;
    v["file"] = file;
    v["world"] = json::or_null(world);
    v["enabled"] = enabled;
    v["size"] = size;
    v["title"] = json::or_null(title);
    v["project_id"] = json::or_null(project_id);
    v["icon"] = json::or_null(icon);
    v["manual"] = manual;
    v["group"] = json::or_null(group);
    v["missing"] = missing;
    v["cf_id"] = json::or_null(cf_id);
    return v;
}

json::Value to_json(const std::vector<ContentEntry>& entries) { return json::array_of(entries); }

bool is_pack_file_name(std::string_view file_name) noexcept { return has_content_extension(file_name, "zip"); }

fs::path content_folder(const fs::path& root, std::string_view id, std::string_view kind,
                        const std::optional<std::string>& world) {
    // The id is checked before it is joined into any path.
    if (!store::is_valid_id(id)) throw Error("bad instance id");
    const fs::path game = store::instance_game_dir(root, id);
    switch (parse_content_kind(kind)) {
        case PackKind::shader: return game / "shaderpacks";
        case PackKind::resourcepack: return game / "resourcepacks";
        case PackKind::datapack: break;
    }
    // A missing world, or one that fails is_plain_file_name, is rejected before it is joined under
    // "saves".
    if (!world || !store::is_plain_file_name(*world)) throw Error("a data pack needs a world");
    const fs::path world_dir = game / "saves" / *world;
    if (!store::has_level_dat(world_dir)) throw Error("world not found");
    return world_dir / "datapacks";
}

fs::path resolve_content_file(const fs::path& root, std::string_view id, std::string_view kind,
                              std::string_view file, const std::optional<std::string>& world) {
    if (!is_pack_file_name(file)) throw Error("bad file reference");
    // For example, kind "datapack", world "w" and file "p.zip" give
    // <game>/saves/w/datapacks/p.zip.
    fs::path path = content_folder(root, id, kind, world) / file;
    std::error_code ec;
    // A link counts as no file, and no folder on the way may lead out of the
    // instance: nothing outside it is renamed or deleted.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec ||
        !lies_inside(path, store::instance_dir(root, id)))
        throw Error("file not found");
    return path;
}

void scan_content_folder(const fs::path& folder, PackKind kind, const std::optional<std::string>& world,
                         const ModIndex& index, const GroupMap& groups, std::vector<ContentEntry>& out) {
    std::vector<ListedFile> files;
    // An error part way ends this folder quietly; what was found stays.
    (void)list_files(folder, is_pack_file_name, files);
    for (auto& f : files) {
        ContentEntry c;
        c.kind = std::string(kind_name(kind));
        c.world = world;
        // "p.zip.disabled" is listed as disabled and keeps its full name as the file.
        c.enabled = !is_disabled_name(f.name);
        c.size = f.size;
        c.file = std::move(f.name);
        // The index and group map come from the caller, so several folders share one read of each.
        fill_from_stores(c, index, groups);
        out.push_back(std::move(c));
    }
}

std::vector<ContentEntry> list_content(const fs::path& root, std::string_view id) {
    std::vector<ContentEntry> out;
    // Mods keep the order scan_mods gives them and stay ahead of every pack.
    for (auto& m : scan_mods(root, id)) {
        ContentEntry c;
        c.kind = "mod";
        c.file = std::move(m.file);
        c.enabled = m.enabled;
        c.size = m.size;
        c.title = std::move(m.title);
        c.project_id = std::move(m.project_id);
        c.icon = std::move(m.icon);
        c.manual = m.manual;
        c.group = std::move(m.group);
        out.push_back(std::move(c));
    }

    // Read once here and passed to every folder scan below.
    const ModIndex index = read_mods_index(root, id);
    const GroupMap groups = read_groups(root, id);
    const fs::path game = store::instance_game_dir(root, id);
    std::vector<ContentEntry> packs;
    scan_content_folder(game / "resourcepacks", PackKind::resourcepack, std::nullopt, index, groups, packs);
    scan_content_folder(game / "shaderpacks", PackKind::shader, std::nullopt, index, groups, packs);

    std::error_code ec;
    // A missing or unreadable "saves" folder leaves ec set, so the loop never runs and no data
    // packs are listed.
    fs::directory_iterator it(game / "saves", ec);
    std::size_t worlds = 0;
    // The loop ends at the first iteration error, at the world cap, or at the end of the folder.
    for (; !ec && worlds < max_worlds && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = name_as_text(it->path().filename());
        std::error_code type_ec;
        // A linked world could lead out of the instance; it is not listed.
        if (!store::is_plain_file_name(name) || fs::is_symlink(it->symlink_status(type_ec)) || type_ec ||
            !store::has_level_dat(it->path()))
            continue;
        // Counted only after the checks, so only real worlds reach the cap.
        ++worlds;
        scan_content_folder(it->path() / "datapacks", PackKind::datapack, name, index, groups, packs);
    }
    // All pack kinds are sorted together by file key. The sort is stable, so equal keys keep scan
    // order: resource packs, then shaders, then worlds in directory order.
    sort_by_content_key(packs);
    out.insert(out.end(), std::make_move_iterator(packs.begin()), std::make_move_iterator(packs.end()));

    // Appended after the sort, so files still to be fetched always come last.
    for (auto& f : modpack::load_missing(root, id)) out.push_back(missing_entry(std::move(f)));
    return out;
}

void toggle_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                    const std::optional<std::string>& world, bool enabled) {
    // For mods the world argument is ignored.
    if (kind == "mod") return set_mod_enabled(root, id, file, enabled);
    fs::path path = resolve_content_file(root, id, kind, file, world);
    // The parent is the folder content_folder resolved, and the rename never replaces an existing
    // file.
    set_file_enabled(path.parent_path(), file, enabled);
}

void remove_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                    const std::optional<std::string>& world) {
    if (kind == "mod") return delete_mod(root, id, file);
    fs::path path = resolve_content_file(root, id, kind, file, world);
    std::error_code ec;
    // The index and group entries are dropped only after the delete succeeds, so a failed delete
    // leaves them in place.
    fs::remove(path, ec);
    if (ec) throw os_error(ec.value());
    remove_index_entry(root, id, file);
    remove_group_entry(root, id, file);
}

}  // namespace qm::content
