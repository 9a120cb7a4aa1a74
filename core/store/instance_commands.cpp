#include "core/store/instance_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::store {
namespace {

void throw_if(const std::error_code& ec) {
    if (ec) throw os_error(ec.value());
}

// The source's record belongs to the source alone, a copied running-game
// record would make the new instance look like it plays, and the lock files
// beside the state files are each instance's own.
bool is_own_state_file(std::string_view name) {
    return name == "instance.json" || name == "instance.json.tmp" || name == "running.json" || name.ends_with(".lock");
}

// Whether what stood at `path` is gone.
bool vanished(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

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
    std::error_code ec;
    fs::directory_iterator it(from, ec);  // before `to` is made: a folder gone since its listing leaves nothing
    throw_if(ec);
    fs::create_directories(to, ec);
    throw_if(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        throw_if(ec);
        const fs::path& source = it->path();
        std::string name = source.filename().string();
        if ((skip && skip(name)) || is_temporary_name(name, ".tmp")) continue;
        try {
            fs::file_status status = it->symlink_status(ec);
            throw_if(ec);
            if (fs::is_directory(status)) {
                copy_dir_filtered(source, to / source.filename(), nullptr);
            } else if (fs::is_regular_file(status)) {
                fs::copy_file(source, to / source.filename(), fs::copy_options::overwrite_existing, ec);
                throw_if(ec);
            }
            // Links are neither copied nor followed; pipes, sockets and devices
            // are no game files, and reading a pipe would block the copy.
        } catch (const Error&) {
            // Gone since the listing (another writer's file renamed or removed
            // meanwhile): no part of the copy.
            if (!vanished(source)) throw;
        }
    }
    throw_if(ec);
}

Instance duplicate_instance(const fs::path& root, std::string_view id) {
    const Instance source = load_instance(root, id);
    const Instance created = new_instance(root, truncate_chars(source.name, 52) + " (Kopie)", source.mc_version,
                                          source.loader, source.loader_version, source.source);
    try {
        // The folder the record was read from, whatever id a hand-edited record names.
        copy_dir_filtered(instance_dir(root, id), instance_dir(root, created.id), is_own_state_file);
        return modify_instance(root, created.id, [&](Instance& copy) {
            copy.memory_mb = source.memory_mb;
            copy.java_path = source.java_path;
            copy.jvm_args = source.jvm_args;
            copy.icon = source.icon;
            copy.sync_settings = source.sync_settings;
        });
    } catch (const std::exception&) {
        try {
            remove_instance(root, created.id);
        } catch (const std::exception& cleanup) {
            std::cerr << "duplicate_instance: cannot remove the unfinished copy " << created.id << ": "
                      << error_text(cleanup) << "\n";
        }
        throw;
    }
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
