/*
 * Stores each instance as a JSON record in its own folder and converts records to and from the
 * Instance type. Reading goes through read_file_if_exists or read_file, capped at
 * max_record_bytes, then parse_instance. Writing goes through save_instance, which writes pretty
 * JSON atomically. modify_instance, update_instance and remove_instance first take an InstanceLock
 * built from the record path, and then call load_instance and save_instance, which take no lock. A
 * new instance gets its id from instance_id_from_name; claim_instance_id makes that id unique by
 * creating the folder before the record is saved.
 */
#include "core/store/instance.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::store {
namespace {

// The order matches the Loader enumerators, so loader_name indexes by the enum value and
// parse_loader casts the index back; a new loader goes in both places at the same position.
constexpr std::array<std::string_view, 5> loader_names = {"vanilla", "fabric", "quilt", "forge", "neoforge"};

// A longer record is not read: it counts as damaged.
constexpr std::uint64_t max_record_bytes = 1 << 20;

// InstanceLock derives its lock file from this same path, so the lock and the record always sit
// side by side.
fs::path record_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / "instance.json";
}

// Every public entry that builds a path from an id calls this first, so an id that is_valid_id
// refuses never reaches instance_dir.
void check_id(std::string_view id) {
    if (!is_valid_id(id)) throw Error("bad instance id");
}

// The record of one instance folder, or nullopt when the folder holds no
// readable record of its own. The listing leaves such folders out without a
// word: they are not instances.
std::optional<Instance> read_listed_record(const fs::path& folder) {
    std::string name = folder.filename().string();
    // The folder name stands for the id, so a folder whose name could not be an id is skipped
    // before its record is opened.
    if (!is_valid_id(name)) return std::nullopt;
    std::optional<std::string> bytes;
    try {
        bytes = read_file_if_exists(folder / "instance.json", max_record_bytes);
    } catch (const Error&) {
        return std::nullopt;  // a file in place of a folder, no access, ...
    }
    if (!bytes) return std::nullopt;
    try {
        // Any parse failure lands in the catch below, so one damaged record hides only its own
        // folder from the list.
        Instance record = parse_instance(*bytes);
        // A record copied by hand into another folder would make deleting it
        // remove the wrong folder.
        if (record.id != name) return std::nullopt;
        return record;
    } catch (const Error&) {
        return std::nullopt;  // unreadable record
    }
}

}  // namespace

InstanceLock::InstanceLock(const fs::path& root, std::string_view id)
    : lock_((check_id(id), lock_file_of(record_path(root, id)))) {}

std::string_view loader_name(Loader loader) noexcept {
    // Indexes loader_names directly by the enumerator's value, which holds for the five declared
    // enumerators.
    return loader_names[static_cast<std::size_t>(loader)];
}

std::optional<Loader> parse_loader(std::string_view text) noexcept {
    // Exact, case-sensitive match; the index found becomes the enumerator, e.g. "quilt" is index
    // 2, which gives Loader::quilt.
    for (std::size_t i = 0; i < loader_names.size(); ++i)
        if (text == loader_names[i]) return static_cast<Loader>(i);
    return std::nullopt;
}

}  // namespace qm::store

namespace qm::json {

store::Loader Decode<store::Loader>::read(const Reader& r) {
    auto text = r.as<std::string>();
    if (auto loader = store::parse_loader(text)) return *loader;
    // The listed names follow loader_names in order.
    r.fail("unknown variant `" + text + "`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`");
}

}  // namespace qm::json

namespace qm::store {

Instance Instance::from_json(const json::Reader& r) {
    auto o = r.object("struct Instance");
    Instance i;
    // req keys must be present. A missing opt key takes the given default: playtime_secs gives 0,
    // sync_settings gives true, and the optional fields give nullopt.
    i.id = o.req<std::string>("id");
    i.name = o.req<std::string>("name");
    i.mc_version = o.req<std::string>("mc_version");
    i.loader = o.req<Loader>("loader");
    i.loader_version = o.opt<std::optional<std::string>>("loader_version", std::nullopt);
    i.memory_mb = o.opt<std::optional<std::uint32_t>>("memory_mb", std::nullopt);
    i.java_path = o.opt<std::optional<std::string>>("java_path", std::nullopt);
    i.jvm_args = o.opt<std::optional<std::string>>("jvm_args", std::nullopt);
    i.created = o.req<std::uint64_t>("created");
    i.source = o.opt<std::optional<std::string>>("source", std::nullopt);
    i.last_played = o.opt<std::optional<std::uint64_t>>("last_played", std::nullopt);
    i.icon = o.opt<std::optional<std::string>>("icon", std::nullopt);
    i.playtime_secs = o.opt<std::uint64_t>("playtime_secs", 0);
    i.sync_settings = o.opt<bool>("sync_settings", true);
    return i;
}

json::Value instance_value(const Instance& i) {
    // Keys follow the struct's declaration order, and or_null writes null for an absent value, so
    // every key appears in every record.
    json::Value v = json::Value::object();
    v["id"] = i.id;
    v["name"] = i.name;
    v["mc_version"] = i.mc_version;
    v["loader"] = loader_name(i.loader);
    v["loader_version"] = json::or_null(i.loader_version);
    v["memory_mb"] = json::or_null(i.memory_mb);
    v["java_path"] = json::or_null(i.java_path);
    v["jvm_args"] = json::or_null(i.jvm_args);
    v["created"] = i.created;
    v["source"] = json::or_null(i.source);
    v["last_played"] = json::or_null(i.last_played);
    v["icon"] = json::or_null(i.icon);
    v["playtime_secs"] = i.playtime_secs;
    v["sync_settings"] = i.sync_settings;
    return v;
}

std::string instance_to_json(const Instance& instance) {
    return json::dump_compact(instance_value(instance));
}

Instance parse_instance(std::string_view bytes) {
    return json::read<Instance>(bytes);
}

std::uint64_t now_secs() noexcept {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock before the epoch gives a negative count, which is clamped to 0 instead of wrapping
    // when made unsigned.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

Instance load_instance(const fs::path& root, std::string_view id) {
    check_id(id);
    std::string bytes =
        with_context("instance not found", [&] { return read_file(record_path(root, id), max_record_bytes); });
    Instance record = parse_instance(bytes);
    // A record copied by hand into another folder belongs to that folder:
    // saving it back must never overwrite the instance it was copied from.
    record.id = std::string(id);
    return record;
}

std::vector<Instance> scan_instances(const fs::path& root) {
    std::vector<Instance> out;
    std::error_code ec;
    fs::directory_iterator it(instances_dir(root), ec);
    // A folder that cannot be opened for any reason, a missing one included, gives the empty list,
    // not an error.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw os_error(ec.value());
        if (auto record = read_listed_record(it->path())) out.push_back(std::move(*record));
    }
    // Catches an error from the last increment, after which the loop has already ended.
    if (ec) throw os_error(ec.value());
    sort_instances_newest_first(out);
    return out;
}

void sort_instances_newest_first(std::vector<Instance>& instances) {
    // stable_sort keeps the directory order among records with equal created values.
    std::stable_sort(instances.begin(), instances.end(),
                     [](const Instance& a, const Instance& b) { return a.created > b.created; });
}

void save_instance(const fs::path& root, const Instance& instance) {
    check_id(instance.id);
    // create_parent makes the instance folder, and the instances folder above it, if either is
    // missing.
    write_json_atomic(record_path(root, instance.id), instance_value(instance), JsonStyle::pretty,
                      WriteOptions{.create_parent = true});
}

Instance modify_instance(const fs::path& root, std::string_view id, const std::function<void(Instance&)>& change) {
    check_id(id);
    // The lock covers load, change and save. An exception from change skips the save, and the
    // lock's destructor still releases it.
    InstanceLock lock(root, id);
    Instance record = load_instance(root, id);
    change(record);
    save_instance(root, record);
    return record;
}

Instance new_instance(const fs::path& root, std::string_view name, std::string_view mc_version, Loader loader,
                      std::optional<std::string> loader_version, std::optional<std::string> source) {
    Instance record = draft_instance(name, mc_version, loader, std::move(loader_version), std::move(source));
    // The id is claimed before the game folder is made. If a later step fails, the empty folder
    // stays behind, and scan_instances skips it because it holds no record.
    record.id = claim_instance_id(root, record.name);
    std::error_code ec;
    fs::create_directories(instance_game_dir(root, record.id), ec);
    if (ec) throw os_error(ec.value());
    save_instance(root, record);
    return record;
}

Instance draft_instance(std::string_view name, std::string_view mc_version, Loader loader,
                        std::optional<std::string> loader_version, std::optional<std::string> source) {
    std::string trimmed = validate_instance_name(name);
    if (!is_plain_file_name(mc_version)) throw Error("invalid Minecraft version");
    Instance record;
    record.name = std::move(trimmed);
    record.mc_version = std::string(mc_version);
    record.loader = loader;
    record.loader_version = std::move(loader_version);
    record.source = std::move(source);
    record.created = now_secs();
    return record;
}

std::string claim_instance_id(const fs::path& root, std::string_view name) {
    const fs::path parent = instances_dir(root);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw os_error(ec.value());

    // The folder is the claim: creating it fails when any object of that name
    // exists, so two creations of one name never end up with the same id.
    const std::string base = instance_id_from_name(name);
    std::string id = base;
    // counter starts at 1 and is incremented before use, so base "my-pack" is tried as "my-pack",
    // then "my-pack-2", then "my-pack-3".
    for (std::uint64_t counter = 1;; id = base + "-" + std::to_string(++counter)) {
        if (::mkdir((parent / id).c_str(), 0755) == 0) return id;
        if (errno != EEXIST) throw os_error(errno);
    }
}

std::string free_instance_id(const fs::path& root, std::string_view name) {
    const fs::path parent = instances_dir(root);
    const std::string base = instance_id_from_name(name);
    std::string id = base;
    for (std::uint64_t counter = 1;; id = base + "-" + std::to_string(++counter)) {
        // Any failure to look leaves the answer to the claim.
        struct stat st {};
        // Walks the same sequence as claim_instance_id; any lstat failure, not only ENOENT, counts
        // as free.
        if (::lstat((parent / id).c_str(), &st) != 0) return id;
    }
}

void remove_instance(const fs::path& root, std::string_view id) {
    check_id(id);
    InstanceLock lock(root, id);
    struct stat st {};
    // stat follows links and requires only that something exists at the record path; a folder that
    // was only claimed has no record and is refused.
    if (::stat(record_path(root, id).c_str(), &st) != 0) throw Error("not an instance directory");
    std::error_code ec;
    fs::remove_all(instance_dir(root, id), ec);
    if (ec) throw os_error(ec.value());
}

void update_instance(const fs::path& root, std::string_view id, std::uint64_t seconds) {
    if (seconds == 0) return;
    modify_instance(root, id, [seconds](Instance& record) {
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        // Compared against the room left so the sum never wraps: with playtime at max - 5, adding
        // 10 gives max.
        record.playtime_secs = seconds > max - record.playtime_secs ? max : record.playtime_secs + seconds;
    });
}

std::string validate_instance_name(std::string_view name) {
    std::string_view trimmed = trim_white_space(name);
    // Dropping control characters and cutting at 60 characters changes nothing
    // exactly when the name is within the rules.
    if (trimmed.empty() || strip_control_chars(trimmed, 60) != trimmed) throw Error("invalid instance name");
    return std::string(trimmed);
}

// Each UTF-8 character maps to one output byte. The lead byte is not a letter or digit and becomes
// '-', and the continuation bytes are skipped: "Café" gives "caf-", which trims to "caf".
// Separators are not merged, so "a  b" gives "a--b".
std::string instance_id_from_name(std::string_view name) {
    std::string id;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // the rest of a character already mapped
        if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            id += static_cast<char>(c);
        } else {
            id += '-';
        }
    }
    std::size_t first = id.find_first_not_of('-');
    // An empty name, or one made only of separators, leaves nothing but '-', so the fixed id is
    // used.
    if (first == std::string::npos) return "instance";
    id = id.substr(first, id.find_last_not_of('-') - first + 1);
    // The cut at 40 comes after trimming, so a '-' at position 40 stays at the end.
    if (id.size() > 40) id.resize(40);
    return id;
}

}  // namespace qm::store
