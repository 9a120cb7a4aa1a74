#pragma once
// The running record "running.json" in an instance's folder: which process a
// started main game is, and up to when its play time was credited. It lets a
// later start of the launcher find a game that outlived it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/process.hpp"
#include "core/store/json.hpp"

namespace qm::session {

namespace fs = std::filesystem;

struct RunState {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;     // Unix seconds right after the start; with pid it names the process
    std::uint64_t last_saved = 0;  // Unix seconds up to which play time was added

    bool operator==(const RunState&) const = default;
    // All three keys are required; other keys are skipped.
    static RunState from_json(const json::Reader& r);
    // {"pid", "started", "last_saved"} in this order.
    json::Value to_json() const;
};

// <data>/instances/<id>/running.json. The id is not checked.
fs::path running_json_path(const fs::path& data, std::string_view id);

// Writes the record compactly and atomically into the existing instance
// folder, under its lock; "bad instance id" for an id that is not one.
void write_running(const fs::path& data, std::string_view id, const RunState& state);

// The lock of the record's read-compare-write, held across processes. The id
// is not checked.
fs::path running_lock_file(const fs::path& data, std::string_view id);

// Reads the record strictly: a missing file, a missing key or a wrong type fails.
RunState read_running(const fs::path& data, std::string_view id);

// <data>/instances/<id>/running.json.follow.lock. The id is not checked.
fs::path follow_lock_file(const fs::path& data, std::string_view id);

// Held by the launcher that follows an instance's main game (credits its
// play time, refreshes and at the end removes its running record) from
// before the record is written until it is removed, so that a launcher
// started meanwhile leaves the game to it and takes it over only once the
// first one has closed or died. An advisory lock on a file of its own: the
// record's writers take and release the record's lock all the time. Held by
// a descriptor the game does not inherit; it goes with the last close, also
// when the process dies. Two descriptors of one process exclude each other
// as two processes do.
class FollowLock {
public:
    enum class Outcome {
        taken,           // this launcher follows the game
        held_elsewhere,  // another launcher follows it
        unavailable,     // no such lock here (an open or lock error): follow as without it
    };

    // One attempt, without waiting (taken again when already held). Why a
    // lock is unavailable is written to standard error, unless the
    // instance's folder is gone.
    Outcome try_take(const fs::path& data, std::string_view id);
    bool taken() const noexcept { return static_cast<bool>(fd_); }
    // Whether the lock is taken and the instance's lock file is still the
    // file locked (same device and inode): the folder the lock was taken in
    // is still the instance's folder, not removed, nor replaced by a new
    // instance of the same id, whose lock this one does not hold.
    bool holds_folder_of(const fs::path& data, std::string_view id) const;
    void release() noexcept { fd_.reset(); }

private:
    platform::UniqueFd fd_;
};

// The session keys that are instance ids with a readable running record, in
// the given order (extra windows' keys never pass the id check).
std::vector<std::string> running_instance_ids(const fs::path& data, const std::vector<std::string>& session_keys);

}  // namespace qm::session
