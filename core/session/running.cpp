/*
 * Locates, reads and writes an instance's running record, and takes the follow lock that sits
 * beside it. The record is replaced atomically under its own file lock, and it is read strictly
 * with a size cap. FollowLock tries an exclusive lock without waiting on a file of its own and
 * keeps the descriptor as long as the lock is held. holds_folder_of compares that descriptor's
 * file with the one now at the lock's path. running_instance_ids keeps only the session keys that
 * have a record which parses.
 */
#include "core/session/running.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "core/error.hpp"
#include "core/platform/file_lock.hpp"
#include "core/store/files.hpp"
#include "core/store/named_lock.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

// A running record is three numbers; anything much larger is not one.
constexpr std::uint64_t max_record_bytes = 64 * 1024;

}  // namespace

RunState RunState::from_json(const json::Reader& r) {
    auto obj = r.object("struct RunState");
    // The pid must fit 32 bits; the values follow the field order.
    return {obj.req<std::uint32_t>("pid"), obj.req<std::uint64_t>("started"), obj.req<std::uint64_t>("last_saved")};
}

json::Value RunState::to_json() const {
    json::Value v = json::Value::object();
    v["pid"] = pid;
    v["started"] = started;
    v["last_saved"] = last_saved;
    return v;
}

fs::path running_json_path(const fs::path& data, std::string_view id) {
    return store::instance_dir(data, id) / "running.json";
}

void write_running(const fs::path& data, std::string_view id, const RunState& state) {
    if (!store::is_valid_id(id)) throw Error("bad instance id");
    // The lock is held across the replacement, so remove_running_record's read-compare-remove,
    // under the same lock, sees either the old record or the new one.
    const store::FileLock lock(running_lock_file(data, id));
    store::write_json_atomic(running_json_path(data, id), state.to_json(), store::JsonStyle::compact);
}

fs::path running_lock_file(const fs::path& data, std::string_view id) {
    return store::lock_file_of(running_json_path(data, id));
}

RunState read_running(const fs::path& data, std::string_view id) {
    if (!store::is_valid_id(id)) throw Error("bad instance id");
    return json::read<RunState>(store::read_file(running_json_path(data, id), max_record_bytes));
}

fs::path follow_lock_file(const fs::path& data, std::string_view id) {
    return store::instance_dir(data, id) / "running.json.follow.lock";
}

FollowLock::Outcome FollowLock::try_take(const fs::path& data, std::string_view id) {
    // Once held, each later attempt returns at once without opening the file again.
    if (fd_) return Outcome::taken;
    if (!store::is_valid_id(id)) return Outcome::unavailable;
    const fs::path file = follow_lock_file(data, id);
    const int fd = store::open_lock_file(file);
    if (fd < 0) {
        // A folder that is gone needs no word: there is nothing to follow.
        if (errno != ENOENT) store::report_without_lock("open", file, errno);
        return Outcome::unavailable;
    }
    // Closes the descriptor on every return below that does not keep it.
    platform::UniqueFd held(fd);
    if (platform::lock_file(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // A lock held by another descriptor is an ordinary failure. Only a file system without
        // locks is reported, and gives unavailable so the caller follows anyway.
        if (!platform::lock_unsupported(err)) return Outcome::held_elsewhere;
        store::report_without_lock("lock", file, err);
        return Outcome::unavailable;
    }
    fd_ = std::move(held);
    return Outcome::taken;
}

bool FollowLock::holds_folder_of(const fs::path& data, std::string_view id) const {
    if (!fd_ || !store::is_valid_id(id)) return false;
    struct stat held {}, named {};
    // lstat does not follow links, so a link put in place of the lock file does not match the
    // locked inode.
    return ::fstat(fd_.get(), &held) == 0 && ::lstat(follow_lock_file(data, id).c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::vector<std::string> running_instance_ids(const fs::path& data, const std::vector<std::string>& session_keys) {
    std::vector<std::string> ids;
    for (const auto& key : session_keys) {
        if (!store::is_valid_id(key)) continue;
        try {
            // Read only to see that it parses; the value is dropped.
            read_running(data, key);
        } catch (const Error&) {
            continue;  // no record, or a broken one: not reported as running
        }
        ids.push_back(key);
    }
    return ids;
}

}  // namespace qm::session
