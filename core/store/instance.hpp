#pragma once
// The instance record and its store: one folder instances/<id> per instance
// with the game folder "minecraft" and the record "instance.json". There is
// no cache; every operation reads or writes the file anew.
//
// Changes of a stored record go through `modify_instance` (or hold an
// `InstanceLock` around their own load and save), so that overlapping changes
// of one instance (play time, last start, rename, icon) never lose each other.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"
#include "core/store/named_lock.hpp"

namespace qm::store {

namespace fs = std::filesystem;

enum class Loader { vanilla, fabric, quilt, forge, neoforge };

// "vanilla", "fabric", "quilt", "forge" or "neoforge".
std::string_view loader_name(Loader loader) noexcept;
// Exactly one of the five lower-case names; anything else is nullopt.
std::optional<Loader> parse_loader(std::string_view text) noexcept;

struct Instance {
    std::string id;
    std::string name;
    std::string mc_version;
    Loader loader = Loader::vanilla;
    std::optional<std::string> loader_version;
    std::optional<std::uint32_t> memory_mb;
    std::optional<std::string> java_path;
    std::optional<std::string> jvm_args;
    std::uint64_t created = 0;
    std::optional<std::string> source;
    std::optional<std::uint64_t> last_played;
    std::optional<std::string> icon;
    std::uint64_t playtime_secs = 0;
    bool sync_settings = true;

    bool operator==(const Instance&) const = default;

    static Instance from_json(const json::Reader& r);
};

// All fourteen keys in record order, absent values as null.
json::Value instance_value(const Instance& instance);
// The compact reply form.
std::string instance_to_json(const Instance& instance);
// The strict file form; only white space may follow the value.
Instance parse_instance(std::string_view bytes);

// Current time in whole Unix seconds; 0 before 1970.
std::uint64_t now_secs() noexcept;

// Serialises changes of one instance's record across threads and processes
// ("instance.json.lock" beside it). The lock is not reentrant: while holding
// it, call load_instance and save_instance, never modify_instance,
// update_instance or remove_instance. Fails with "bad instance id".
class InstanceLock {
public:
    InstanceLock(const fs::path& root, std::string_view id);

private:
    FileLock lock_;
};

// The record in the instance's folder, with `id` set to that folder's id.
// Fails with "bad instance id"; "instance not found: <system text>"; the JSON
// reader's message.
Instance load_instance(const fs::path& root, std::string_view id);

// Every readable record whose id is valid and names its own folder, newest
// `created` first (ties keep the folder listing's order). A missing
// "instances" folder gives an empty list; only a failure while reading the
// next folder entry is an error.
std::vector<Instance> scan_instances(const fs::path& root);
// Stable sort by `created`, largest first.
void sort_instances_newest_first(std::vector<Instance>& instances);

// Writes the record as pretty JSON, atomically, creating its folder. Takes no
// lock: a change of an existing record belongs in modify_instance.
void save_instance(const fs::path& root, const Instance& instance);

// Under the instance's lock: loads the record, lets `change` edit it (it must
// not change the id; an exception from it saves nothing) and saves it.
// Returns the saved record.
Instance modify_instance(const fs::path& root, std::string_view id, const std::function<void(Instance&)>& change);

// Creates an instance with a fresh id (claimed by creating its folder, so two
// creations never share one), its game folder and its record.
Instance new_instance(const fs::path& root, std::string_view name, std::string_view mc_version, Loader loader,
                      std::optional<std::string> loader_version, std::optional<std::string> source);

// The record new_instance would save, checked as there ("invalid instance
// name", "invalid Minecraft version"), created now, without an id yet.
Instance draft_instance(std::string_view name, std::string_view mc_version, Loader loader,
                        std::optional<std::string> loader_version, std::optional<std::string> source);
// A fresh id for an instance of that (valid) name, claimed by creating its
// folder, empty: the id of no other instance before or after, itself no
// instance until a record is put there.
std::string claim_instance_id(const fs::path& root, std::string_view name);
// The id claim_instance_id would claim at this moment, unclaimed (another
// creation may take it first).
std::string free_instance_id(const fs::path& root, std::string_view name);

// Removes the instance's folder, under its lock. Fails with "bad instance id"
// or "not an instance directory" (no record there) or the file-system error.
void remove_instance(const fs::path& root, std::string_view id);

// Adds played seconds to the record (saturating); 0 seconds touches nothing.
void update_instance(const fs::path& root, std::string_view id, std::uint64_t seconds);

// The name trimmed of white space; 1 to 60 characters without control
// characters, else "invalid instance name".
std::string validate_instance_name(std::string_view name);
// Lower-case letters, digits and "-" from the name, at most 40, "instance"
// when nothing is left.
std::string instance_id_from_name(std::string_view name);

}  // namespace qm::store

namespace qm::json {

// One of the five lower-case names; anything else fails with the reader's
// "unknown variant" message.
template <>
struct Decode<store::Loader> {
    static store::Loader read(const Reader& r);
};

}  // namespace qm::json
