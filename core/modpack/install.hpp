#pragma once
// Modpacks turned into instances: a Modrinth or CurseForge pack version from
// the catalogue, or a pack file the user already has. Each body runs inside
// run_pack_install (slot.hpp) and creates at most one instance; a failure
// before that instance is complete removes it again.
//
// The pack's files come through the shared download list (stage "pack"),
// verified by size and SHA-1 while they stream in. A file the pack's
// overrides already put in place is kept only when its SHA-1 is the one the
// pack names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/curseforge.hpp"
#include "core/modpack/formats.hpp"
#include "core/modpack/slot.hpp"
#include "core/net/download.hpp"
#include "core/store/instance.hpp"
#include "core/zip.hpp"

namespace qm::modpack {

namespace fs = std::filesystem;

// The catalogue's answer for a file it lets no launcher fetch.
inline constexpr std::string_view curseforge_refusal = "The author does not allow downloads outside curseforge.com";

// The largest icon taken from a pack's picture address.
inline constexpr std::uint64_t max_pack_icon_bytes = 3 * 1024 * 1024;

// The folder of a CurseForge pack file by its project's class id.
std::string_view curseforge_folder(std::optional<std::uint32_t> class_id);

// A Modrinth pack version of a project (id or slug): looked up in the
// catalogue, its ".mrpack" fetched into the cache folder, installed, its
// source "modrinth:<project>", the icon from `icon`, its mods identified. The
// answer holds the reloaded instance, no manual files and the members of the
// overrides left out (see extract_archive_folder).
PackInstallResult install_modrinth_pack(PackRun& run, std::string_view project, std::string_view version,
                                        const std::optional<std::string>& icon);

// A CurseForge pack file (`version`, a decimal file id) of a project (decimal
// id): the pack zip fetched into the cache folder and removed again at the
// end, installed, its source "curseforge:<id>", the icon from `icon`, its mods
// identified. Files the catalogue lets no launcher fetch are answered as
// manual files and kept in the instance's list of missing files.
PackInstallResult install_curseforge_pack(PackRun& run, std::string_view project, std::string_view version,
                                          const std::optional<std::string>& icon);

// A pack file on disk, Modrinth or CurseForge by its members; the mods of a
// Modrinth pack are identified. The file is opened once and only read: it
// stays as it is, whatever happens. Every error has the outer layer
// "import <path>".
PackInstallResult import_pack_file(PackRun& run, const fs::path& path);

// The steps from an opened ".mrpack" to a complete instance with source
// "mrpack": the index read, the instance created, the file list checked, the
// overrides and client overrides unpacked, the files fetched. The answer holds
// the instance as created, no manual files and the members left out.
PackInstallResult install_mrpack_archive(PackRun& run, const zip::Archive& archive, unsigned parallel);

// The same for a CurseForge pack zip with source "curseforge": the manifest,
// the files and their projects looked up in the catalogue, the overrides
// unpacked, the files fetched, the rest written to the missing-files list.
// The answer holds the manual files and the members of the overrides left out.
PackInstallResult install_curseforge_archive(PackRun& run, const catalog::CurseForgeClient& cf,
                                             const zip::Archive& archive, unsigned parallel);

// Gives the instance the picture at `icon` when that is an https address on
// an image host and answers a PNG, JPEG or WebP of at most 3 MiB. Never
// fails: anything else leaves the instance as it was.
void set_icon_from_url(PackRun& run, std::string_view id, const std::optional<std::string>& icon) noexcept;

}  // namespace qm::modpack
