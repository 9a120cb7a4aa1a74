/*
 * Lists worlds and screenshots across the instances from the filesystem alone. scan_worlds walks
 * one saves folder and sizes each world with dir_size_limited under a fresh entry budget.
 * list_instance_worlds and list_all_worlds sort by the mtime of level.dat, newest first.
 * list_screenshots collects the regular files in each instance's screenshots folder.
 */
#include "core/content/worlds.hpp"

#include <algorithm>

#include <sys/stat.h>

#include "core/content/files.hpp"
#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::content {
namespace {

// These bounds keep a listing quick on huge or deeply nested folders.
constexpr std::size_t max_saves_entries = 500;
constexpr std::uint32_t world_walk_budget = 50'000;
constexpr unsigned max_walk_depth = 8;

std::uint64_t seconds_since_epoch(const struct stat& st) {
    // Times at or before the epoch become 0, since an unsigned value cannot hold them.
    return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

template <class T>
void sort_newest_first(std::vector<T>& items) {
    // Stable and descending, so worlds with equal times keep their scan order and those of unknown
    // time 0 come last.
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.modified > b.modified; });
}

}  // namespace

json::Value WorldEntry::to_json() const {
    return json::Value{{"instance_id", instance_id}, {"folder", folder}, {"modified", modified}, {"size", size}};
}

json::Value ScreenshotEntry::to_json() const {
    return json::Value{
        {"instance_id", instance_id}, {"file", file}, {"modified", modified}, {"size", size}, {"version", version}};
}

json::Value to_json(const std::vector<WorldEntry>& worlds) { return json::array_of(worlds); }
json::Value to_json(const std::vector<ScreenshotEntry>& screenshots) { return json::array_of(screenshots); }

std::uint64_t dir_size_limited(const fs::path& folder, unsigned depth, std::uint32_t& budget) {
    // Called with depth 0, folders are read at depths 0 through 8; a folder at depth 9 adds
    // nothing.
    if (depth > max_walk_depth) return 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::uint64_t total = 0;
    // An error while listing ends this folder's loop and keeps the partial sum.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;  // unreadable: skipped without cost
        // The budget is passed by reference through the whole walk, so a large subfolder can use
        // it up for its siblings; once it reaches 0, every level stops.
        if (budget == 0) break;
        --budget;
        // A link still costs one unit of budget.
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            total += dir_size_limited(it->path(), depth + 1, budget);
        } else {
            std::error_code size_ec;
            std::uint64_t size = it->file_size(size_ec);
            // A size that cannot be read adds nothing.
            if (!size_ec) total += size;
        }
    }
    return total;
}

std::vector<WorldEntry> scan_worlds(const fs::path& saves, std::string_view instance_id) {
    std::vector<WorldEntry> worlds;
    std::error_code ec;
    fs::directory_iterator it(saves, ec);
    std::size_t seen = 0;
    // Only entries whose type could be read count toward the 500.
    for (; !ec && seen < max_saves_entries && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        ++seen;
        // The status is taken without following links, so a linked folder is never listed as a
        // world.
        if (!fs::is_directory(status) || !store::has_level_dat(it->path())) continue;
        WorldEntry w;
        w.instance_id = std::string(instance_id);
        w.folder = name_as_text(it->path().filename());
        struct stat st {};
        // If level.dat cannot be stat'ed, modified stays 0.
        if (::stat((it->path() / "level.dat").c_str(), &st) == 0) w.modified = seconds_since_epoch(st);
        // Each world gets its own budget of 50,000 entries.
        std::uint32_t budget = world_walk_budget;
        w.size = dir_size_limited(it->path(), 0, budget);
        worlds.push_back(std::move(w));
    }
    return worlds;
}

std::vector<WorldEntry> list_instance_worlds(const fs::path& root, std::string_view id) {
    if (!store::is_valid_id(id)) throw Error("bad instance id");
    auto worlds = scan_worlds(store::instance_game_dir(root, id) / "saves", id);
    sort_newest_first(worlds);
    return worlds;
}

std::vector<WorldEntry> list_all_worlds(const fs::path& root) {
    std::vector<WorldEntry> all;
    for (const auto& instance : store::scan_instances(root)) {
        // Each instance's id is checked again, and a bad one fails the whole listing.
        auto worlds = list_instance_worlds(root, instance.id);
        all.insert(all.end(), std::make_move_iterator(worlds.begin()), std::make_move_iterator(worlds.end()));
    }
    // The lists are already sorted one by one; sorting the merged list orders them across
    // instances.
    sort_newest_first(all);
    return all;
}

std::vector<ScreenshotEntry> list_screenshots(const fs::path& root) {
    std::vector<ScreenshotEntry> shots;
    for (const auto& instance : store::scan_instances(root)) {
        const fs::path folder = store::instance_game_dir(root, instance.id) / "screenshots";
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        // A missing or unreadable screenshots folder is skipped, but errors met while reading its
        // entries are thrown.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw os_error(ec.value());
            std::string name = name_as_text(it->path().filename());
            // The name filter runs before any stat call.
            if (!store::is_screenshot_file_name(name)) continue;
            // Only files of the instance itself: a link is skipped.
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            shots.push_back({instance.id, std::move(name), seconds_since_epoch(st), static_cast<std::uint64_t>(st.st_size),
                             store::file_version(st)});
        }
        // A failed increment ends the loop, so its error is reported here.
        if (ec) throw os_error(ec.value());
    }
    sort_newest_first(shots);
    return shots;
}

}  // namespace qm::content
