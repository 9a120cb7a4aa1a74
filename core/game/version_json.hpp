#pragma once
// Records of Mojang's metadata documents: the version manifest, a version file
// (Mojang's own or a mod loader's profile) and an asset index. Each document
// has one strict reader; a read either gives the whole record or fails, with
// the position of the fault at the end of the message. Nothing here judges a
// value's meaning: sizes, digests, ids and paths are checked where they are used.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/store/json.hpp"

namespace qm::game {

// The version manifest.

struct Latest {
    std::string release;
    std::string snapshot;
    static Latest from_json(const json::Reader& r);
};

struct ManifestEntry {
    std::string id;
    std::string type;
    std::string url;
    std::string sha1;
    static ManifestEntry from_json(const json::Reader& r);
};

struct Manifest {
    Latest latest;
    std::vector<ManifestEntry> versions;
    static Manifest from_json(const json::Reader& r);
};

// The version file.

struct OsRule {
    std::optional<std::string> name;
    std::optional<std::string> arch;
    static OsRule from_json(const json::Reader& r);
};

struct Rule {
    std::string action;
    std::optional<OsRule> os;
    std::optional<std::map<std::string, bool>> features;
    static Rule from_json(const json::Reader& r);
};

// An argument that applies only when its rules allow it. `value` holds the one
// string or the strings of the list, in order.
struct Ruled {
    std::vector<Rule> rules;
    std::vector<std::string> value;
};

// One argument entry: a plain string, or a ruled entry.
using Arg = std::variant<std::string, Ruled>;

struct Arguments {
    std::vector<Arg> game;
    std::vector<Arg> jvm;
    static Arguments from_json(const json::Reader& r);
};

struct Artifact {
    std::optional<std::string> path;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    static Artifact from_json(const json::Reader& r);
};

struct LibDownloads {
    std::optional<Artifact> artifact;
    std::optional<std::map<std::string, Artifact>> classifiers;
    static LibDownloads from_json(const json::Reader& r);
};

struct Library {
    std::string name;
    std::optional<LibDownloads> downloads;
    std::vector<Rule> rules;
    std::optional<std::map<std::string, std::string>> natives;
    std::optional<std::string> url;
    static Library from_json(const json::Reader& r);
};

struct AssetIndexRef {
    std::string id;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    static AssetIndexRef from_json(const json::Reader& r);
};

struct Downloads {
    std::optional<Artifact> client;
    static Downloads from_json(const json::Reader& r);
};

struct JavaVersion {
    std::uint32_t majorVersion = 0;
    std::optional<std::string> component;
    static JavaVersion from_json(const json::Reader& r);
};

struct VersionJson {
    std::string id;
    std::optional<std::string> inheritsFrom;
    std::string mainClass;
    std::optional<std::string> minecraftArguments;
    std::optional<Arguments> arguments;
    std::vector<Library> libraries;
    std::optional<AssetIndexRef> assetIndex;
    std::optional<std::string> assets;
    std::optional<Downloads> downloads;
    std::optional<JavaVersion> javaVersion;
    std::string type;
    static VersionJson from_json(const json::Reader& r);
};

// The asset index.

struct AssetObject {
    std::string hash;
    std::uint64_t size = 0;
    static AssetObject from_json(const json::Reader& r);
};

struct AssetIndex {
    std::map<std::string, AssetObject> objects;
    bool virtual_ = false;  // the key "virtual"
    bool map_to_resources = false;
    static AssetIndex from_json(const json::Reader& r);
};

Manifest parse_version_manifest(std::string_view text);
VersionJson parse_version_file(std::string_view text);
AssetIndex parse_asset_index(std::string_view text);

}  // namespace qm::game
