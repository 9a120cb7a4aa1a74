/*
 * Copies game option files between an instance's game folder and the shared folder, in the
 * direction that the two public entry points pick. Both public calls go through run_sync, which
 * takes the cross-process lock, walks the pairs from sync_file_pairs and reads each side with
 * read_if_present. It then merges option text with merge_options_text or copies the server list
 * byte for byte, and writes only the targets whose content would change. A load also keeps a
 * one-time backup of the instance file it is about to replace.
 */
#include "core/session/options_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/session/quick_play.hpp"
#include "core/store/files.hpp"
#include "core/store/named_lock.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

// Lines with these keys are never taken from the source, and they are not appended either: if the
// target has no "version" line, the source's "version" line is dropped.
constexpr std::array<std::string_view, 4> protected_keys = {"version", "lastServer", "resourcePacks",
                                                            "incompatibleResourcePacks"};
// replace_extension turns "options.txt", "optionsof.txt" and "servers.dat" into
// "options.quillmarsh-backup", "optionsof.quillmarsh-backup" and "servers.quillmarsh-backup", so
// the three backups never collide.
constexpr std::string_view backup_extension = "quillmarsh-backup";

// Every run, in either direction and for any instance, holds this lock for
// its whole length, in this launcher and in any other on the data folder:
// two runs may share the shared files (two games ending together, a manual
// run during an exit).
store::FileLock sync_lock(const fs::path& data) {
    const fs::path shared = shared_options_dir(data);
    std::error_code ignored;  // without the folder, a lock of this process only
    fs::create_directories(shared, ignored);
    return store::FileLock(shared / "sync.lock");
}

bool is_protected(std::string_view key) {
    return std::find(protected_keys.begin(), protected_keys.end(), key) != protected_keys.end();
}

// Lines split at "\n", a "\r" right before it dropped, no empty last line
// after a final "\n".
std::vector<std::string_view> option_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + 1);
            // A "\r" is only dropped from a line that ended in "\n": "a\r\nb\r" gives "a" and
            // "b\r".
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

// Lines without a colon have no key: in the target they stay where they are, and from the source
// they are never copied. ":x" has the empty key.
std::optional<std::string_view> key_of(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return line.substr(0, colon);
}

enum class Direction { save, load };

// Each pair is handled on its own, and a skipped pair leaves its target untouched. A write error
// thrown by write_file_atomic ends the loop, so later pairs are not written.
std::vector<std::string> run_sync(const fs::path& data, const store::Instance& instance, Direction direction) {
    const store::FileLock lock = sync_lock(data);
    std::vector<std::string> written;
    for (const SyncPair& pair : sync_file_pairs(data, instance)) {
        const fs::path& source = direction == Direction::save ? pair.instance_file : pair.shared_file;
        const fs::path& target = direction == Direction::save ? pair.shared_file : pair.instance_file;
        auto source_bytes = read_if_present(source);
        // If the source is missing, not a regular file or over the cap, there is nothing to bring
        // over.
        if (!source_bytes) continue;
        auto target_bytes = read_if_present(target);
        std::error_code ec;
        // symlink_status does not follow links, so a dangling symlink counts as present and is
        // left alone. An error other than "not found" also counts as present.
        const bool target_exists = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
        if (!target_bytes && target_exists) continue;  // a folder, too large or unreadable: left alone

        // An absent target merges as empty, which yields only the source's unprotected keyed
        // lines. Option text is made valid UTF-8 before merging, while servers.dat keeps its raw
        // bytes.
        std::string content = pair.merge ? merge_options_text(store::to_utf8_lossy(target_bytes.value_or("")),
                                                              store::to_utf8_lossy(*source_bytes))
                                         : std::move(*source_bytes);
        // The comparison is made against the final content, so a repeated run writes nothing and
        // makes no backup.
        if (target_bytes && *target_bytes == content) continue;
        if (direction == Direction::load && target_bytes) {
            // Keeps the instance's file as it was before the first load that
            // changed it; an existing backup is never replaced.
            try {
                store::write_file_once(fs::path(target).replace_extension(backup_extension), *target_bytes);
            } catch (const std::exception&) {
                // The target is replaced all the same.
            }
        }
        store::write_file_atomic(target, content, {.create_parent = true});
        // Only the file name is reported, for example "options.txt" on load or
        // "options-legacy.txt" on save.
        written.push_back(target.filename().string());
    }
    return written;
}

}  // namespace

fs::path shared_options_dir(const fs::path& data) { return data / "shared"; }

// "1.12.2" and "1.8.9" give legacy. "1.13", "1." (whose empty minor part is no number), "1.x" and
// "b1.7" give modern.
std::string_view options_variant(std::string_view mc_version) {
    if (mc_version.size() < 2 || mc_version[0] != '1' || mc_version[1] != '.') return "modern";
    auto minor = version_number(version_part(mc_version, 1));
    return minor && *minor < 13 ? "legacy" : "modern";
}

std::vector<SyncPair> sync_file_pairs(const fs::path& data, const store::Instance& instance) {
    const fs::path game = store::instance_game_dir(data, instance.id);
    const fs::path shared = shared_options_dir(data);
    // Legacy and modern instances keep separate shared options files, but every instance shares
    // the same optionsof.txt and servers.dat.
    const std::string options = "options-" + std::string(options_variant(instance.mc_version)) + ".txt";
    return {{game / "options.txt", shared / options, true},
            {game / "optionsof.txt", shared / "optionsof.txt", true},
            {game / "servers.dat", shared / "servers.dat", false}};
}

// Target "version:1\nfov:70\n#c" with source "fov:90\ngamma:1\nversion:2" gives
// "version:1\nfov:90\n#c\ngamma:1\n". Every output line ends in "\n", so CRLF input comes out as
// LF.
std::string merge_options_text(std::string_view target, std::string_view source) {
    const auto source_lines = option_lines(source);
    const auto target_lines = option_lines(target);
    std::unordered_map<std::string_view, std::string_view> from_source;
    for (auto line : source_lines)
        if (auto key = key_of(line); key && !is_protected(*key)) from_source[*key] = line;
    std::set<std::string_view> target_keys;
    for (auto line : target_lines)
        if (auto key = key_of(line)) target_keys.insert(*key);

    std::string out;
    out.reserve(target.size() + source.size());
    for (auto line : target_lines) {
        auto key = key_of(line);
        auto found = key ? from_source.find(*key) : from_source.end();
        out.append(found != from_source.end() ? found->second : line).push_back('\n');
    }
    for (auto line : source_lines) {
        auto key = key_of(line);
        if (key && !is_protected(*key) && !target_keys.contains(*key)) out.append(line).push_back('\n');
    }
    return out;
}

std::optional<std::string> read_if_present(const fs::path& path) {
    try {
        struct stat st {};
        // stat follows links, so a link to a regular file under the cap is read. The size is
        // checked before reading, and the cap is passed again to bound the read.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > options_file_cap)
            return std::nullopt;
        return store::read_file_if_exists(path, options_file_cap);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> save_shared_options(const fs::path& data, const store::Instance& instance) {
    return run_sync(data, instance, Direction::save);
}

std::vector<std::string> load_shared_options(const fs::path& data, const store::Instance& instance) {
    return run_sync(data, instance, Direction::load);
}

}  // namespace qm::session
