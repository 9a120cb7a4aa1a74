/*
 * Keeps each instance's list of manual files in a JSON file, pruning it as the files appear. Every
 * public function takes the instance's StoreLock and then calls the unlocked helpers, so
 * dismiss_missing can load and write under one lock without taking it twice. Loading drops the
 * entries whose file now exists and writes the shorter list back. Writing an empty list deletes
 * the file rather than storing an empty array.
 */
#include "core/modpack/missing.hpp"

#include <cstdio>

#include <sys/stat.h>

#include "core/content/index.hpp"
#include "core/error.hpp"
#include "core/store/files.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::modpack {
namespace {

// Far above any real list; a larger file is not read.
constexpr std::uint64_t max_missing_bytes = 16ULL << 20;

// The caller must hold the lock. Any exception is printed to standard error and never thrown.
void write_unlocked(const fs::path& root, std::string_view id, const std::vector<ManualFile>& files) {
    const fs::path path = store::missing_json_path(root, id);
    try {
        if (files.empty()) {
            std::error_code ec;
            fs::remove(path, ec);  // an absent file is the wanted state
            return;
        }
        store::write_file_atomic(path, manual_files_to_json(files));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "missing files: %s: %s\n", path.c_str(), error_text(e).c_str());
    }
}

// Whether folder/name or folder/name.disabled exists (links followed).
bool present(const fs::path& folder, const std::string& name) {
    struct stat st {};
    // stat follows links, so a dangling link counts as absent. Either the plain name or its
    // ".disabled" form counts as present.
    return ::stat((folder / name).c_str(), &st) == 0 || ::stat((folder / (name + ".disabled")).c_str(), &st) == 0;
}

std::vector<ManualFile> load_unlocked(const fs::path& root, std::string_view id) {
    std::vector<ManualFile> files;
    try {
        // An absent file yields no bytes and thus the empty list. The cap is 16 << 20, that is
        // 16,777,216 bytes.
        auto bytes = store::read_file_if_exists(store::missing_json_path(root, id), max_missing_bytes);
        if (!bytes) return {};
        files = parse_manual_files(*bytes);
    } catch (const std::exception&) {
        // A read or parse failure returns before any write, so the unreadable file stays
        // untouched.
        return {};  // left as it is
    }
    const fs::path game = store::instance_game_dir(root, id);
    const std::size_t before = files.size();
    std::erase_if(files, [&](const ManualFile& f) {
        // Only entries with a plain name and one of the four folders are tested, so a name such as
        // "../x" is never joined into a path and the entry is kept.
        return store::is_plain_file_name(f.name) && is_manual_file_folder(f.folder) && present(game / f.folder, f.name);
    });
    // The list is rewritten only when pruning removed something.
    if (files.size() != before) write_unlocked(root, id, files);
    return files;
}

}  // namespace

bool is_manual_file_folder(std::string_view folder) noexcept {
    return folder == "mods" || folder == "resourcepacks" || folder == "shaderpacks" || folder == "datapacks";
}

void write_missing(const fs::path& root, std::string_view id, const std::vector<ManualFile>& files) {
    content::StoreLock lock(root, id);
    write_unlocked(root, id, files);
}

std::vector<ManualFile> load_missing(const fs::path& root, std::string_view id) {
    if (!store::is_valid_id(id)) return {};
    content::StoreLock lock(root, id);
    return load_unlocked(root, id);
}

void dismiss_missing(const fs::path& root, std::string_view id, std::string_view name) {
    if (!store::is_valid_id(id)) return;
    content::StoreLock lock(root, id);
    // Loading prunes present files first, then the named entries go, and the rest is written even
    // when nothing matched.
    auto files = load_unlocked(root, id);
    std::erase_if(files, [&](const ManualFile& f) { return f.name == name; });
    write_unlocked(root, id, files);
}

}  // namespace qm::modpack
