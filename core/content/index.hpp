#pragma once
// The two small stores beside "instance.json": the mod index "mods.json"
// (which catalogue project a content file came from) and the content groups
// "groups.json". Both are keyed by the content key: the file name with one
// trailing ".disabled" cut, so an entry and a group survive enabling and
// disabling. A missing or unreadable store reads as empty; writes are atomic.
// Every change goes through update_mods_index / update_groups, which hold the
// instance's store lock around the whole read-modify-write.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"
#include "core/store/named_lock.hpp"

namespace qm::content {

namespace fs = std::filesystem;

struct Entry {
    std::string project_id;  // Modrinth project id, or "cf:" and the CurseForge mod id
    std::string title;
    std::optional<std::string> icon;
    bool manual = false;  // the user picked it (not a dependency, not identified)

    bool operator==(const Entry&) const = default;
    static Entry from_json(const json::Reader& r);
    json::Value to_json() const;
};

// Content key to entry / to group name, keys in ascending byte order.
using ModIndex = std::map<std::string, Entry>;
using GroupMap = std::map<std::string, std::string>;

// The name without one trailing ".disabled" (case-sensitive).
std::string_view strip_disabled(std::string_view file_name) noexcept;
bool is_disabled_name(std::string_view file_name) noexcept;

// Copies the index entry and the group of the item's content key (from its
// `file`) into the item's fields of the same names.
template <class T>
void fill_from_stores(T& item, const ModIndex& index, const GroupMap& groups) {
    const std::string key(strip_disabled(item.file));
    if (auto e = index.find(key); e != index.end()) {
        item.title = e->second.title;
        item.project_id = e->second.project_id;
        item.icon = e->second.icon;
        item.manual = e->second.manual;
    }
    if (auto g = groups.find(key); g != groups.end()) item.group = g->second;
}

// The id is not checked here: callers check it with is_valid_id first.
fs::path mods_index_path(const fs::path& root, std::string_view id);
fs::path groups_path(const fs::path& root, std::string_view id);

// Never fail: a missing, unreadable or malformed file reads as empty.
ModIndex read_mods_index(const fs::path& root, std::string_view id);
GroupMap read_groups(const fs::path& root, std::string_view id);

// Compact JSON written atomically; the instance folder is not created. An
// empty group map deletes "groups.json" instead (a failed deletion is ignored).
void write_mods_index(const fs::path& root, std::string_view id, const ModIndex& index);
void write_groups(const fs::path& root, std::string_view id, const GroupMap& groups);

// The lock of one instance's "mods.json", "groups.json" and "missing.json",
// held across processes ("stores.lock" beside them). Hold it only around file
// work, never across a request. Fails with "bad instance id".
class StoreLock {
public:
    StoreLock(const fs::path& root, std::string_view id);

private:
    store::FileLock lock_;
};

// Under the store lock: reads the store, lets `change` edit it and, when it
// answers true, writes it. A file that does not read is kept as
// "mods.json.unreadable" / "groups.json.unreadable" before it is replaced; a
// file that is there but cannot be read at all fails the change. Answers the
// map as it now stands.
ModIndex update_mods_index(const fs::path& root, std::string_view id, const std::function<bool(ModIndex&)>& change);
GroupMap update_groups(const fs::path& root, std::string_view id, const std::function<bool(GroupMap&)>& change);

// Drops the index entry and the group of the file's content key, writing each
// store only when it held one.
void remove_index_entry(const fs::path& root, std::string_view id, std::string_view file_name);
void remove_group_entry(const fs::path& root, std::string_view id, std::string_view file_name);

// Trimmed of Unicode white space, 1 to 40 characters, no control character;
// else "invalid group name (1 to 40 characters)".
std::string validate_group_name(std::string_view name);

// Puts the named files into `group` (trimmed), or takes them out of their
// group with nullopt. Checks everything before it reads or writes:
// "bad instance id", "bad file reference" (more than 5000 names or a name that
// is not a plain file name), then the group name.
void set_content_group(const fs::path& root, std::string_view id, const std::vector<std::string>& files,
                       const std::optional<std::string>& group);

}  // namespace qm::content
