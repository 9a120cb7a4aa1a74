#pragma once
// What the content listings and operations share: the file name rule, the
// listing sort key, names from the directory as text, and the enable/disable
// rename that never replaces another file.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

namespace qm::content {

namespace fs = std::filesystem;

// A plain file name whose extension, after one ".disabled" is cut, is `ext`
// in any ASCII case. A leading "." does not start an extension.
bool has_content_extension(std::string_view file_name, std::string_view ext) noexcept;

// The key the listings sort by: the content key in full Unicode lower case,
// compared as bytes.
std::string sort_key(std::string_view file_name);

// Sorts listed items (each with a `file` name) by sort_key, stable.
template <class T>
void sort_by_content_key(std::vector<T>& items) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) keyed.emplace_back(sort_key(item.file), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) items[i] = std::move(keyed[i].second);
}

struct ListedFile {
    std::string name;  // as text
    std::uint64_t size = 0;  // 0 when it cannot be read
};

// The files of `folder` whose names pass `accept`, in directory order, from
// the listing alone: folders, links and entries without a type are skipped.
// A folder that cannot be opened lists nothing; an error while reading the
// next entry ends the listing and is returned, with what was found so far.
std::error_code list_files(const fs::path& folder, bool (*accept)(std::string_view) noexcept,
                           std::vector<ListedFile>& out);

// A directory entry's name as UTF-8; bytes that do not convert become U+FFFD.
std::string name_as_text(const fs::path& name);

// Whether the path (its folder resolved through any link) lies inside `base`.
bool lies_inside(const fs::path& path, const fs::path& base);

// Renames `from` to `to` unless `to` exists (answers false then, nothing
// moved); other failures throw the file system's error.
bool rename_no_replace(const fs::path& from, const fs::path& to);

// A name beside `target` that no one else uses: the whole target name, a
// random part and `suffix` (mod.jar -> mod.jar.1f2e3d4c5b6a.part).
fs::path unique_sibling(const fs::path& target, std::string_view suffix);

// Renames folder/file to its enabled or disabled name. Nothing happens when
// the name is already the wanted one; an existing file of the new name is
// never replaced: "a file named <name> already exists".
void set_file_enabled(const fs::path& folder, std::string_view file, bool enabled);

}  // namespace qm::content
