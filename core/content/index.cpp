#include "core/content/index.hpp"

#include <cstdio>
#include <optional>

#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

constexpr std::string_view disabled_suffix = ".disabled";
constexpr std::size_t max_group_chars = 40;
constexpr std::size_t max_group_files = 5000;
// Far above any real index; a larger file is not read into memory.
constexpr std::uint64_t max_store_bytes = 64ULL << 20;

// A store file as found: its map, and whether it is there but does not read
// (a hand edit, a cut write), so it can be kept before a write.
template <class Map>
struct Loaded {
    Map map;
    bool unreadable = false;
};

// Fails only when the file is there but cannot be read at all.
template <class Map>
Loaded<Map> load_store(const fs::path& path) {
    auto bytes = store::read_file_if_exists(path, max_store_bytes);
    if (!bytes) return {};
    try {
        return {json::read<Map>(*bytes), false};
    } catch (const Error&) {
        return {{}, true};
    }
}

// The lock file's path comes from the id: one that is not an id names no folder.
void check_id(std::string_view id) {
    if (!store::is_valid_id(id)) throw Error("bad instance id");
}

template <class Map>
Map read_store(const fs::path& path, std::string_view what) {
    try {
        auto loaded = load_store<Map>(path);
        if (loaded.unreadable) throw Error("not a readable " + std::string(what));
        return std::move(loaded.map);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "content: ignoring %s %s: %s\n", std::string(what).c_str(), path.c_str(),
                     error_text(e).c_str());
        return {};
    }
}

// One read-modify-write under the instance's store lock. A file that does not
// read is kept beside it as "<name>.unreadable" before it is replaced; one
// that cannot be read at all fails the change, so nothing is lost.
template <class Map>
Map update_store(const fs::path& root, std::string_view id, const fs::path& path,
                 const std::function<bool(Map&)>& change, void (*write)(const fs::path&, std::string_view, const Map&)) {
    StoreLock lock(root, id);
    auto loaded = load_store<Map>(path);
    if (!change(loaded.map)) return std::move(loaded.map);
    if (loaded.unreadable) store::keep_unreadable_copy(path, 0644);
    write(root, id, loaded.map);
    return std::move(loaded.map);
}

}  // namespace

Entry Entry::from_json(const json::Reader& r) {
    auto obj = r.object("struct Entry");
    Entry e;
    e.project_id = obj.req<std::string>("project_id");
    e.title = obj.req<std::string>("title");
    e.icon = obj.opt<std::optional<std::string>>("icon", std::nullopt);
    e.manual = obj.opt<bool>("manual", false);
    return e;
}

json::Value Entry::to_json() const {
    json::Value v = json::Value::object();
    v["project_id"] = project_id;
    v["title"] = title;
    v["icon"] = icon ? json::Value(*icon) : json::Value(nullptr);
    v["manual"] = manual;
    return v;
}

bool is_disabled_name(std::string_view file_name) noexcept { return file_name.ends_with(disabled_suffix); }

std::string_view strip_disabled(std::string_view file_name) noexcept {
    if (is_disabled_name(file_name)) file_name.remove_suffix(disabled_suffix.size());
    return file_name;
}

fs::path mods_index_path(const fs::path& root, std::string_view id) {
    return store::instance_dir(root, id) / "mods.json";
}
fs::path groups_path(const fs::path& root, std::string_view id) {
    return store::instance_dir(root, id) / "groups.json";
}

ModIndex read_mods_index(const fs::path& root, std::string_view id) {
    return read_store<ModIndex>(mods_index_path(root, id), "mod index");
}
GroupMap read_groups(const fs::path& root, std::string_view id) {
    return read_store<GroupMap>(groups_path(root, id), "content groups");
}

void write_mods_index(const fs::path& root, std::string_view id, const ModIndex& index) {
    json::Value v = json::Value::object();
    for (const auto& [key, entry] : index) v[key] = entry.to_json();
    store::write_json_atomic(mods_index_path(root, id), v, store::JsonStyle::compact);
}

void write_groups(const fs::path& root, std::string_view id, const GroupMap& groups) {
    const fs::path path = groups_path(root, id);
    if (groups.empty()) {
        std::error_code ignored;  // an absent file is the wanted state
        fs::remove(path, ignored);
        return;
    }
    json::Value v = json::Value::object();
    for (const auto& [key, group] : groups) v[key] = group;
    store::write_json_atomic(path, v, store::JsonStyle::compact);
}

StoreLock::StoreLock(const fs::path& root, std::string_view id)
    : lock_((check_id(id), store::instance_dir(root, id) / "stores.lock")) {}

ModIndex update_mods_index(const fs::path& root, std::string_view id, const std::function<bool(ModIndex&)>& change) {
    return update_store<ModIndex>(root, id, mods_index_path(root, id), change, write_mods_index);
}

GroupMap update_groups(const fs::path& root, std::string_view id, const std::function<bool(GroupMap&)>& change) {
    return update_store<GroupMap>(root, id, groups_path(root, id), change, write_groups);
}

void remove_index_entry(const fs::path& root, std::string_view id, std::string_view file_name) {
    update_mods_index(root, id, [&](ModIndex& index) { return index.erase(std::string(strip_disabled(file_name))) > 0; });
}

void remove_group_entry(const fs::path& root, std::string_view id, std::string_view file_name) {
    update_groups(root, id, [&](GroupMap& groups) { return groups.erase(std::string(strip_disabled(file_name))) > 0; });
}

std::string validate_group_name(std::string_view name) {
    std::string_view trimmed = store::trim_white_space(name);
    // Dropping control characters and cutting at the limit change nothing
    // exactly when the name keeps the rules.
    if (trimmed.empty() || store::strip_control_chars(trimmed, max_group_chars) != trimmed)
        throw Error("invalid group name (1 to " + std::to_string(max_group_chars) + " characters)");
    return std::string(trimmed);
}

void set_content_group(const fs::path& root, std::string_view id, const std::vector<std::string>& files,
                       const std::optional<std::string>& group) {
    if (!store::is_valid_id(id)) throw Error("bad instance id");
    if (files.size() > max_group_files) throw Error("bad file reference");
    for (const auto& file : files)
        if (!store::is_plain_file_name(file)) throw Error("bad file reference");
    std::optional<std::string> name;
    if (group) name = validate_group_name(*group);

    update_groups(root, id, [&](GroupMap& groups) {
        for (const auto& file : files) {
            std::string key(strip_disabled(file));
            if (name)
                groups[key] = *name;
            else
                groups.erase(key);
        }
        return true;
    });
}

}  // namespace qm::content
