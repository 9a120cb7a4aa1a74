#include "core/store/instance_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/listed_file.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::store {
namespace {

void throw_if(const std::error_code& ec) {
    if (ec) throw os_error(ec.value());
}

// The file by which a duplicate marks the folder it copies into as its own
// (CopyFolder): only a folder holding it, written for that very folder, is
// ever removed by a later duplicate.
constexpr std::string_view copy_mark = ".quillmarsh-duplicate";

// The source's record belongs to the source alone, a copied running-game
// record would make the new instance look like it plays, the lock files
// beside the state files are each instance's own, and a duplicate's mark
// (left in an instance by a launcher killed right after the rename) belongs
// to no copy.
bool is_own_state_file(std::string_view name) {
    return name == "instance.json" || name == "instance.json.tmp" || name == "running.json" ||
           name.ends_with(".lock") || name == copy_mark;
}

using SkipName = std::function<bool(std::string_view)>;

// Times a folder is listed again, after its first listing, for what changed
// while it was copied (a mod switched on or off is renamed in place); a
// folder that still differs from its copy then ends the copy.
constexpr int max_rereads = 16;

// A folder being copied: open as `fd`, so that every entry its listing named
// is reached in this very folder, never through a link. Errors name it and
// its entries by their paths below the folder the copy started from (that
// one by its own path): `shown`, and `prefix` before an entry's name.
struct CopiedFolder {
    int fd;
    std::string shown;
    std::string prefix;
    std::string entry(std::string_view name) const { return prefix + std::string(name); }
};

// What a copy takes of a folder: its folders (true) and regular files
// (false) by name, without the skipped names and the atomic writer's
// temporaries. Nothing when the folder is gone (removed while it was open).
std::optional<std::map<std::string, bool>> copied_entries(const CopiedFolder& from, const SkipName& skip) {
    auto entries = with_context("read folder " + from.shown, [&] { return platform::list_folder(from.fd); });
    std::map<std::string, bool> out;
    for (auto& entry : entries) {
        if ((skip && skip(entry.name)) || is_temporary_name(entry.name, ".tmp")) continue;
        // Links are neither copied nor followed; pipes, sockets and devices
        // are no game files, and reading a pipe would block the copy.
        if (entry.type == DT_DIR || entry.type == DT_REG) out.emplace(std::move(entry.name), entry.type == DT_DIR);
    }
    struct stat st {};
    if (::fstat(from.fd, &st) != 0) throw os_error("read folder " + from.shown, errno);
    if (st.st_nlink == 0) return std::nullopt;  // removed meanwhile
    return out;
}

// Copies the regular file `name` of `from` over `to` (a link there is not
// followed), with its permission bits; false when it is gone or no regular
// file any more (a link or a pipe put in its place: the next listing shows
// it). Errors keep the system's errno (a full disk is named as such) and name
// the file.
bool copy_regular_file(const CopiedFolder& from, const std::string& name, const fs::path& to) {
    auto failed = [&](int error) { return os_error("copy " + from.entry(name), error); };
    auto in = platform::open_regular_file(from.fd, name.c_str(), platform::Links::refused);
    if (in.changed()) return false;
    if (!in.fd) throw failed(in.error);
    platform::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw failed(errno);
    with_context("copy " + from.entry(name), [&] { copy_bytes(in.fd.get(), out.get()); });
    if (::fchmod(out.get(), in.st.st_mode & 07777) != 0) throw failed(errno);
    // A file system may report a write it could not place only at the close.
    if (::close(out.release()) != 0) throw failed(errno);
    return true;
}

// copy_dir_filtered of the open folder `from`; false when it was gone at a
// listing (a folder removed meanwhile by another writer).
bool copy_folder(const CopiedFolder& from, const fs::path& to, const SkipName& skip) {
    auto listed = copied_entries(from, skip);  // before `to` is made: a folder gone since leaves nothing
    if (!listed) return false;
    auto remove_copy = [&](const std::string& name) {
        std::error_code ec;
        fs::remove_all(to / name, ec);
        if (ec) throw os_error("copy " + from.entry(name), ec.value());
    };
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) throw os_error("copy " + from.shown, ec.value());
    std::map<std::string, bool> copied;
    for (int rereads = 1;; ++rereads) {
        for (const auto& [name, folder] : *listed) {
            if (copied.contains(name)) continue;
            bool there = true;
            if (folder) {
                // Entered without following a link put in its place since.
                auto inner = platform::open_folder_in(from.fd, name.c_str());
                const std::string shown = from.entry(name);
                if (!inner.fd && !inner.changed()) throw os_error("read folder " + shown, inner.error);
                there = inner.fd && copy_folder({inner.fd.get(), shown, shown + "/"}, to / name, nullptr);
            } else {
                there = copy_regular_file(from, name, to / name);
            }
            if (there) {
                copied.emplace(name, folder);
            } else {
                // Gone since the listing: the next listing shows what took its place.
                remove_copy(name);
            }
        }
        // Every entry is copied under the name it had at one moment of the
        // copy once a listing shows just what was copied.
        auto now = copied_entries(from, skip);
        if (!now) return false;
        if (*now == copied) return true;
        if (rereads == max_rereads) throw Error("the folder kept changing during the copy: " + from.shown);
        for (auto it = copied.begin(); it != copied.end();) {
            auto found = now->find(it->first);
            if (found != now->end() && found->second == it->second) {
                ++it;
                continue;
            }
            remove_copy(it->first);  // gone from the source, or of another kind now
            it = copied.erase(it);
        }
        listed = std::move(now);
    }
}

// Copies the folder `from` into `to`, entries below it named by their paths
// in it; false when `from` is not there, or went during the copy.
bool copy_tree(const fs::path& from, const fs::path& to, const SkipName& skip) {
    platform::UniqueFd fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw os_error("read folder " + from.string(), errno);
    }
    return copy_folder({fd.get(), from.string(), ""}, to, skip);
}

// The suffix of the folders duplicates are copied into.
constexpr std::string_view copy_suffix = ".copy";

// Whether `path` still names the folder open as `fd`.
bool still_named(const fs::path& path, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// What a duplicate writes into its mark: the folder's name and its inode
// number, so that the mark speaks for that folder alone, under that name; a
// copy of the folder (a new inode) or the folder renamed is not the
// duplicate's any more.
std::string mark_text(std::string_view folder_name, ino_t inode) {
    return "quillmarsh duplicate\n" + std::string(folder_name) + "\n" + std::to_string(inode) + "\n";
}

// Whether the folder open as `fd`, named `name`, holds the mark a duplicate
// wrote for it.
bool marked_by_duplicate(int fd, std::string_view name) {
    struct stat folder {};
    if (::fstat(fd, &folder) != 0) return false;
    const std::string expected = mark_text(name, folder.st_ino);
    platform::UniqueFd mark(
        ::openat(fd, std::string(copy_mark).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!mark || ::fstat(mark.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != expected.size())
        return false;
    std::string text(expected.size() + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(mark.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text == expected;
}

// The folder a duplicate is copied into, beside the instances: named
// "<id>.XXXXXX.copy", which is no instance id, so the instance listing passes
// it over and no new instance takes its name. It becomes the instance only
// when it is whole, by a rename into place. The folder itself is locked while
// this lives, so that a later duplicate tells the folder of a launcher killed
// meanwhile from one still being copied, and removes only the former; and it
// holds the duplicate's mark from its first moment until the rename, so that
// a later duplicate removes no folder but a duplicate's: whatever else lies
// in instances/, whatever its name, is the user's.
class CopyFolder {
public:
    CopyFolder(const fs::path& parent, std::string_view id) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        throw_if(ec);
        remove_abandoned(parent);
        // A duplicate that starts at this moment may look at the new folder
        // before it is locked (and leave it, as it has no mark yet); then
        // another name.
        for (int tries = 1; tries <= 100; ++tries) {
            const std::string name = temporary_name(id, copy_suffix);
            path_ = parent / name;
            if (::mkdir(path_.c_str(), 0755) != 0) {
                if (errno == EEXIST) continue;
                throw os_error(errno);
            }
            platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) {
                const int err = errno;
                ::rmdir(path_.c_str());
                if (err == ENOENT) continue;
                throw os_error(err);
            }
            // Where no lock can be had, no other duplicate can take one either.
            const bool locked =
                platform::lock_file(fd.get(), LOCK_EX | LOCK_NB) == 0 || platform::lock_unsupported(errno);
            if (!still_named(path_, fd.get())) continue;
            if (!locked) {
                ::rmdir(path_.c_str());  // still empty
                continue;
            }
            lock_ = std::move(fd);
            try {
                write_mark(name);
            } catch (const std::exception&) {
                remove_unfinished();
                throw;
            }
            return;
        }
        throw Error("cannot create a folder to copy " + std::string(id) + " into");
    }
    ~CopyFolder() {
        if (!moved_) remove_unfinished();
    }
    CopyFolder(const CopyFolder&) = delete;
    CopyFolder& operator=(const CopyFolder&) = delete;

    const fs::path& path() const noexcept { return path_; }

    // Renames the folder over `target`, an empty folder claimed for it; the
    // mark goes with the rename (a launcher killed in between leaves it in
    // the instance, where it is passed over).
    void move_to(const fs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) throw os_error(errno);
        moved_ = true;
        ::unlinkat(lock_.get(), std::string(copy_mark).c_str(), 0);
    }

private:
    // The mark, in the very folder locked, on disk before anything is copied.
    void write_mark(std::string_view name) {
        struct stat st {};
        if (::fstat(lock_.get(), &st) != 0) throw os_error(errno);
        platform::UniqueFd mark(::openat(lock_.get(), std::string(copy_mark).c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!mark) throw os_error(errno);
        write_all(mark.get(), mark_text(name, st.st_ino));
        if (::fsync(mark.get()) != 0) throw os_error(errno);
        if (::close(mark.release()) != 0) throw os_error(errno);
    }

    void remove_unfinished() noexcept {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec)
            std::cerr << "duplicate_instance: cannot remove the unfinished copy " << path_.string() << ": "
                      << os_error(ec.value()).chain() << "\n";
    }

    // Removes the copy folders of duplicates cut short (their launcher killed
    // or its machine gone down): those that hold a duplicate's mark for
    // themselves and that no one holds. Where no lock can be had none is
    // taken for abandoned. A folder of that name without the mark is never
    // touched: it was made by someone else.
    static void remove_abandoned(const fs::path& parent) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (is_temporary_name(it->path().filename().string(), copy_suffix)) found.push_back(it->path());
        for (const fs::path& folder : found) {
            platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd && platform::lock_file(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(folder, fd.get()) &&
                marked_by_duplicate(fd.get(), folder.filename().string()))
                fs::remove_all(folder, ec);
        }
    }

    fs::path path_;
    platform::UniqueFd lock_;
    bool moved_ = false;
};

// Removes an icon file named by a record. Only names of the icon form are
// touched; a file that is already gone or cannot be removed stays the user's
// problem, the record no longer names it.
void remove_icon_file(const fs::path& root, std::string_view id, const std::optional<std::string>& icon) {
    if (!icon || !is_icon_file_name(*icon)) return;
    std::error_code ec;
    fs::remove(instance_dir(root, id) / *icon, ec);
}

// The image file's bytes: a regular file of at most max_icon_bytes, read
// without ever taking more than one byte beyond the limit.
std::string read_icon_file(const fs::path& path) {
    auto check = [](const struct stat& st) {
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_icon_bytes)
            throw Error("icon must be a file of at most 3 MB");
    };
    // The path's information first (links followed): what cannot be opened,
    // such as a socket, is refused as no file rather than by the open's error.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno);
    check(st);
    // Non-blocking, so that a pipe put there since cannot hold the open; the
    // file opened is checked again.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw os_error(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) throw os_error(errno);
    check(st);

    std::string bytes(max_icon_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_icon_bytes) throw Error("icon is too large (max 3 MB)");
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::vector<Instance> list_instances(const fs::path& root) {
    return scan_instances(root);
}

Instance create_instance(const fs::path& root, std::string_view name, std::string_view mc_version,
                         std::string_view loader) {
    auto kind = parse_loader(loader);
    if (!kind) throw Error("unknown loader");
    return new_instance(root, name, mc_version, *kind, std::nullopt, std::nullopt);
}

void delete_instance(const fs::path& root, std::string_view id, const IsInstanceRunning& is_running) {
    // A running game still writes into its folder and its record.
    if (is_running && is_running(id)) throw Error("cannot delete a running instance");
    remove_instance(root, id);
}

void copy_dir_filtered(const fs::path& from, const fs::path& to, const std::function<bool(std::string_view)>& skip) {
    if (!copy_tree(from, to, skip)) throw os_error("read folder " + from.string(), ENOENT);
}

Instance duplicate_instance(const fs::path& root, std::string_view id) {
    const Instance source = load_instance(root, id);
    Instance copy = draft_instance(truncate_chars(source.name, 52) + " (Kopie)", source.mc_version, source.loader,
                                   source.loader_version, source.source);
    copy.memory_mb = source.memory_mb;
    copy.java_path = source.java_path;
    copy.jvm_args = source.jvm_args;
    copy.icon = source.icon;
    copy.sync_settings = source.sync_settings;

    CopyFolder target(instances_dir(root), instance_id_from_name(copy.name));
    std::error_code ec;
    fs::create_directories(target.path() / instance_game_dir(root, id).filename(), ec);
    throw_if(ec);
    // The folder the record was read from, whatever id a hand-edited record
    // names. Gone meanwhile (another launcher deleted the instance), it is
    // what load_instance says of an instance that is not there.
    if (!copy_tree(instance_dir(root, id), target.path(), is_own_state_file))
        throw os_error("instance not found", ENOENT);

    // The record is written for the id that is free now, before the id is
    // claimed, so that the claim and the rename into place follow each
    // other at once: a launcher killed in between leaves an empty folder
    // only in that moment. Written again when another creation took that id
    // meanwhile.
    copy.id = free_instance_id(root, copy.name);
    write_json_atomic(target.path() / "instance.json", instance_value(copy), JsonStyle::pretty);
    const std::string written = copy.id;
    copy.id = claim_instance_id(root, copy.name);
    try {
        if (copy.id != written)
            write_json_atomic(target.path() / "instance.json", instance_value(copy), JsonStyle::pretty);
        target.move_to(instance_dir(root, copy.id));
    } catch (const std::exception&) {
        ::rmdir(instance_dir(root, copy.id).c_str());  // the claim, while it is empty
        throw;
    }
    return copy;
}

void rename_instance(const fs::path& root, std::string_view id, std::string_view name) {
    std::string trimmed = validate_instance_name(name);
    modify_instance(root, id, [&](Instance& record) { record.name = std::move(trimmed); });
}

void set_instance_memory(const fs::path& root, std::string_view id, std::optional<std::uint32_t> mb) {
    if (mb && (*mb < min_instance_memory_mb || *mb > max_instance_memory_mb))
        throw Error("memory must be between 512 MB and 256 GB");
    modify_instance(root, id, [&](Instance& record) { record.memory_mb = mb; });
}

void set_instance_icon(const fs::path& root, std::string_view id, const fs::path& path) {
    set_instance_icon_bytes(root, id, read_icon_file(path));
}

void set_instance_icon_bytes(const fs::path& root, std::string_view id, std::string_view bytes) {
    auto kind = image_kind(bytes);
    if (!kind) throw Error("icon must be a PNG, JPEG or WebP image");
    // Under the lock to the end: the old file goes only after the record names
    // the new one, and no other change can pick up the old name meanwhile.
    InstanceLock lock(root, id);
    Instance record = load_instance(root, id);
    std::string file = "icon-" + std::to_string(now_secs()) + "." + std::string(*kind);
    write_file_atomic(instance_dir(root, id) / file, bytes);
    std::optional<std::string> old = std::exchange(record.icon, file);
    save_instance(root, record);
    if (old != record.icon) remove_icon_file(root, id, old);
}

void clear_instance_icon(const fs::path& root, std::string_view id) {
    InstanceLock lock(root, id);
    Instance record = load_instance(root, id);
    std::optional<std::string> old = std::exchange(record.icon, std::nullopt);
    save_instance(root, record);
    remove_icon_file(root, id, old);
}

}  // namespace qm::store
