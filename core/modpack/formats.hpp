#pragma once
// The two modpack descriptions the launcher reads, "modrinth.index.json" of a
// Modrinth pack and "manifest.json" of a CurseForge pack, the record of a pack
// file the user fetches by hand, and the rules that turn a pack's loader
// information into a loader and a loader version.
//
// Reading is strict: one JSON value and nothing but white space after it, no
// byte-order mark, valid UTF-8, exact key names, types as declared (null only
// where a field is optional-or-null), integers without fraction, exponent or
// sign. A field a record names fails when it is given twice; keys it does not
// name are skipped; in a string map the later of two equal keys wins.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/instance.hpp"
#include "core/store/json.hpp"

namespace qm::modpack {

using StringMap = std::map<std::string, std::string>;

// One file of a Modrinth pack, downloaded into the game folder.
struct MrFile {
    std::string path;                    // relative to the game folder, "/" or "\" separated
    StringMap hashes;                    // by algorithm name; installs need "sha1"
    std::optional<StringMap> env;        // support per side; none means everywhere
    std::vector<std::string> downloads;  // candidate URLs in order
    std::optional<std::uint64_t> fileSize;

    // Whether the client side wants it: every file except those whose env
    // says "client": "unsupported" (exactly).
    bool for_client() const;

    bool operator==(const MrFile&) const = default;
    static MrFile from_json(const json::Reader& r);
    // Keys in byte order of their names; env and fileSize only when known.
    json::Value to_json() const;
};

// "modrinth.index.json".
struct MrIndex {
    std::string name;
    std::vector<MrFile> files;
    StringMap dependencies;  // "minecraft" and the loader keys

    bool operator==(const MrIndex&) const = default;
    static MrIndex from_json(const json::Reader& r);
};

struct CfLoader {
    std::string id;  // "<loader>-<version>"
    bool primary = false;

    bool operator==(const CfLoader&) const = default;
    static CfLoader from_json(const json::Reader& r);
};

struct CfMc {
    std::string version;
    std::vector<CfLoader> modLoaders;

    bool operator==(const CfMc&) const = default;
    static CfMc from_json(const json::Reader& r);
};

struct CfFile {
    std::uint32_t projectID = 0;
    std::uint32_t fileID = 0;
    bool required = true;

    bool operator==(const CfFile&) const = default;
    static CfFile from_json(const json::Reader& r);
};

// "manifest.json".
struct CfManifest {
    CfMc minecraft;
    std::string name;
    std::vector<CfFile> files;
    std::string overrides = "overrides";  // the archive folder copied into the game folder

    bool operator==(const CfManifest&) const = default;
    static CfManifest from_json(const json::Reader& r);
};

// A pack file the launcher may not fetch itself: its file name, its
// CurseForge project and the sub-folder of the game folder it belongs in.
struct ManualFile {
    std::string name;
    std::uint32_t project_id = 0;
    std::string folder;

    bool operator==(const ManualFile&) const = default;
    static ManualFile from_json(const json::Reader& r);
    // {"name":…,"project_id":…,"folder":…} in this order.
    json::Value to_json() const;
};

// Member names inside a pack archive.
inline constexpr std::string_view mr_index_member = "modrinth.index.json";
inline constexpr std::string_view cf_manifest_member = "manifest.json";

// Bytes to record; the JSON reader's message on failure. The callers add
// "invalid modrinth.index.json" / "invalid manifest.json".
MrIndex read_mr_index(std::string_view bytes);
CfManifest read_cf_manifest(std::string_view bytes);

// A list of manual files as compact JSON text, and back (strictly).
std::string manual_files_to_json(const std::vector<ManualFile>& files);
std::vector<ManualFile> parse_manual_files(std::string_view bytes);

using PackLoader = std::pair<store::Loader, std::optional<std::string>>;

// The first of "fabric-loader", "quilt-loader", "neoforge", "forge" present
// decides, with its value as the version; vanilla without one otherwise.
PackLoader pack_loader_from_dependencies(const StringMap& dependencies);
// The primary loader, else the first: "<word>-<version>" with the word one of
// "forge", "fabric", "quilt", "neoforge"; vanilla without a version otherwise.
PackLoader pack_loader_from_cf_loaders(const std::vector<CfLoader>& loaders);

}  // namespace qm::modpack
