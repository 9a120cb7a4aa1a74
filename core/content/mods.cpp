/*
 * Lists, switches and deletes the jar files in an instance's mods folder. scan_mods reads the mod
 * index and the group map once, then joins each listed file with them. resolve_mod_file is the
 * gate that set_mod_enabled and delete_mod pass first, so a rename or removal only ever acts on a
 * regular file that was checked to lie inside the instance.
 */
#include "core/content/mods.hpp"

#include <algorithm>

#include "core/content/files.hpp"
#include "core/content/index.hpp"
#include "core/error.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::content {

json::Value ModListEntry::to_json() const {
    json::Value v = json::Value::object();
    v["file"] = file;
    v["enabled"] = enabled;
    v["size"] = size;
    v["title"] = json::or_null(title);
    v["project_id"] = json::or_null(project_id);
    v["icon"] = json::or_null(icon);
    v["manual"] = manual;
    v["group"] = json::or_null(group);
    return v;
}

json::Value to_json(const std::vector<ModListEntry>& mods) { return json::array_of(mods); }

fs::path mods_dir(const fs::path& root, std::string_view id) { return store::instance_game_dir(root, id) / "mods"; }

bool is_mod_file_name(std::string_view file_name) noexcept { return has_content_extension(file_name, "jar"); }

std::vector<ModListEntry> scan_mods(const fs::path& root, std::string_view id) {
    // The id is checked before any path is built from it.
    if (!store::is_valid_id(id)) throw Error("bad instance id");
    // Both stores are read once, so every entry is filled from the same snapshot.
    const ModIndex index = read_mods_index(root, id);
    const GroupMap groups = read_groups(root, id);

    std::vector<ListedFile> files;
    if (auto ec = list_files(mods_dir(root, id), is_mod_file_name, files)) throw os_error(ec.value());
    std::vector<ModListEntry> mods;
    mods.reserve(files.size());
    for (auto& f : files) {
        ModListEntry m;
        // The enabled state and the size are taken from f before its name is moved into m.file;
        // testing a moved-from name would give a wrong state.
        m.enabled = !is_disabled_name(f.name);
        m.size = f.size;
        m.file = std::move(f.name);
        // The title, project id, icon, manual flag and group come from the snapshot read above.
        fill_from_stores(m, index, groups);
        mods.push_back(std::move(m));
    }
    sort_by_content_key(mods);
    return mods;
}

fs::path resolve_mod_file(const fs::path& root, std::string_view id, std::string_view file) {
    if (!store::is_valid_id(id) || !is_mod_file_name(file)) throw Error("bad mod reference");
    fs::path path = mods_dir(root, id) / file;
    std::error_code ec;
    // A link counts as no file, and the mods folder must not lead out of the
    // instance: nothing outside it is renamed or deleted.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec ||
        !lies_inside(path, store::instance_dir(root, id)))
        throw Error("mod file not found");
    return path;
}

void set_mod_enabled(const fs::path& root, std::string_view id, std::string_view file, bool enabled) {
    // The returned path is unused; the call runs only for its checks, so a bad name or a link
    // throws before anything is renamed.
    resolve_mod_file(root, id, file);
    set_file_enabled(mods_dir(root, id), file, enabled);
}

void delete_mod(const fs::path& root, std::string_view id, std::string_view file) {
    fs::path path = resolve_mod_file(root, id, file);
    std::error_code ec;
    // The file goes first; if removing it fails, the throw leaves the index entry and group
    // untouched.
    fs::remove(path, ec);
    if (ec) throw os_error(ec.value());
    // From here on the jar is already gone, so a failure below leaves an entry without a file.
    remove_index_entry(root, id, file);
    remove_group_entry(root, id, file);
}

}  // namespace qm::content
