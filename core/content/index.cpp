#include "core/content/index.hpp"

#include <cstdio>

#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

constexpr std::string_view disabled_suffix = ".disabled";
constexpr std::size_t max_group_chars = 40;
constexpr std::size_t max_group_files = 5000;

template <class Map>
Map read_store(const fs::path& path, std::string_view what) {
    try {
        auto bytes = store::read_file_if_exists(path);
        if (!bytes) return {};
        return json::read<Map>(*bytes);
    } catch (const std::exception& e) {
        // A damaged store reads as empty and is replaced by the next write.
        std::fprintf(stderr, "content: ignoring %s %s: %s\n", std::string(what).c_str(), path.c_str(),
                     error_text(e).c_str());
        return {};
    }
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

void remove_index_entry(const fs::path& root, std::string_view id, std::string_view file_name) {
    ModIndex index = read_mods_index(root, id);
    if (index.erase(std::string(strip_disabled(file_name))) > 0) write_mods_index(root, id, index);
}

void remove_group_entry(const fs::path& root, std::string_view id, std::string_view file_name) {
    GroupMap groups = read_groups(root, id);
    if (groups.erase(std::string(strip_disabled(file_name))) > 0) write_groups(root, id, groups);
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

    GroupMap groups = read_groups(root, id);
    for (const auto& file : files) {
        std::string key(strip_disabled(file));
        if (name)
            groups[key] = *name;
        else
            groups.erase(key);
    }
    write_groups(root, id, groups);
}

}  // namespace qm::content
