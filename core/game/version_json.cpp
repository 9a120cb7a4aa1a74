/*
 * Reads the version manifest, version files and asset indexes into the records declared with them.
 * Each from_json opens its object under a struct name used in failure messages, takes required
 * keys with req and optional ones with opt or absent_or, and hands nested records to their own
 * from_json. Argument entries, which may be either a string or a ruled object, are read by hand.
 * The asset index streams its objects rather than holding the whole document first. The three
 * parse_ functions are the entry points.
 */
#include "core/game/version_json.hpp"

namespace qm::game {
namespace {

using json::Reader;

// An optional field: a missing key and null both read as absent.
template <class T>
std::optional<T> absent_or(const Reader& o, std::string_view key) {
    return o.opt<std::optional<T>>(key, std::nullopt);
}

// One argument entry. A string is a plain argument; anything else must be a
// ruled entry, and whatever goes wrong reading it gives the one message below.
Arg read_arg(const Reader& r) {
    // A string converts straight into the variant's plain-string alternative.
    if (r.value().is_string()) return r.as<std::string>();
    try {
        auto o = r.object("struct Ruled");
        Ruled ruled;
        ruled.rules = o.req<std::vector<Rule>>("rules");
        auto value = o.find("value");
        // Both "rules" and "value" are required; a single string value is stored as a one-element
        // list, so callers see a single shape.
        if (!value) o.fail_missing("value");
        if (value->value().is_string()) {
            ruled.value.push_back(value->as<std::string>());
        } else {
            ruled.value = value->as<std::vector<std::string>>();
        }
        return ruled;
    } catch (const Error&) {
        // The inner failure is not reported: the entry fits neither shape.
        r.fail("data did not match any variant of untagged enum Arg");
    }
}

// An absent key gives an empty list; a present one is walked as a sequence, each item read by
// read_arg in document order.
std::vector<Arg> read_args(const Reader& o, std::string_view key) {
    std::vector<Arg> out;
    auto list = o.find(key);
    if (!list) return out;
    list->each_item("a sequence", [&](const Reader& item) { out.push_back(read_arg(item)); });
    return out;
}

template <class T>
T parse_document(std::string_view text) {
    // The reader's default nesting cap stays in force for outside documents.
    return json::read<T>(text);
}

}  // namespace

Latest Latest::from_json(const Reader& r) {
    auto o = r.object("struct Latest");
    return Latest{o.req<std::string>("release"), o.req<std::string>("snapshot")};
}

ManifestEntry ManifestEntry::from_json(const Reader& r) {
    auto o = r.object("struct ManifestEntry");
    return ManifestEntry{o.req<std::string>("id"), o.req<std::string>("type"), o.req<std::string>("url"),
                         o.req<std::string>("sha1")};
}

Manifest Manifest::from_json(const Reader& r) {
    auto o = r.object("struct Manifest");
    Manifest m;
    m.latest = o.req<Latest>("latest");
    m.versions = o.req<std::vector<ManifestEntry>>("versions");
    return m;
}

OsRule OsRule::from_json(const Reader& r) {
    auto o = r.object("struct OsRule");
    return OsRule{absent_or<std::string>(o, "name"), absent_or<std::string>(o, "arch")};
}

Rule Rule::from_json(const Reader& r) {
    auto o = r.object("struct Rule");
    Rule rule;
    rule.action = o.req<std::string>("action");
    rule.os = absent_or<OsRule>(o, "os");
    rule.features = absent_or<std::map<std::string, bool>>(o, "features");
    return rule;
}

Arguments Arguments::from_json(const Reader& r) {
    auto o = r.object("struct Arguments");
    return Arguments{read_args(o, "game"), read_args(o, "jvm")};
}

Artifact Artifact::from_json(const Reader& r) {
    auto o = r.object("struct Artifact");
    Artifact a;
    a.path = absent_or<std::string>(o, "path");
    // Unlike the fields around it, a missing url reads as an empty string rather than as absent.
    a.url = o.opt<std::string>("url", "");
    a.sha1 = absent_or<std::string>(o, "sha1");
    a.size = absent_or<std::uint64_t>(o, "size");
    return a;
}

LibDownloads LibDownloads::from_json(const Reader& r) {
    auto o = r.object("struct LibDownloads");
    return LibDownloads{absent_or<Artifact>(o, "artifact"), absent_or<std::map<std::string, Artifact>>(o, "classifiers")};
}

Library Library::from_json(const Reader& r) {
    auto o = r.object("struct Library");
    Library lib;
    // Name defaults to an empty string and rules to an empty list; nothing in this reader rejects
    // a library with no name or no downloads.
    lib.name = o.opt<std::string>("name", "");
    lib.downloads = absent_or<LibDownloads>(o, "downloads");
    lib.rules = o.opt<std::vector<Rule>>("rules", {});
    lib.natives = absent_or<std::map<std::string, std::string>>(o, "natives");
    lib.url = absent_or<std::string>(o, "url");
    return lib;
}

AssetIndexRef AssetIndexRef::from_json(const Reader& r) {
    auto o = r.object("struct AssetIndexRef");
    AssetIndexRef ref;
    ref.id = o.req<std::string>("id");
    ref.url = o.req<std::string>("url");
    ref.sha1 = absent_or<std::string>(o, "sha1");
    ref.size = absent_or<std::uint64_t>(o, "size");
    return ref;
}

Downloads Downloads::from_json(const Reader& r) {
    auto o = r.object("struct Downloads");
    return Downloads{absent_or<Artifact>(o, "client")};
}

JavaVersion JavaVersion::from_json(const Reader& r) {
    auto o = r.object("struct JavaVersion");
    return JavaVersion{o.req<std::uint32_t>("majorVersion"), absent_or<std::string>(o, "component")};
}

VersionJson VersionJson::from_json(const Reader& r) {
    auto o = r.object("struct VersionJson");
    VersionJson v;
    // id, mainClass and type read as empty strings when missing, so callers cannot tell an empty
    // value from a missing key; libraries likewise read as an empty list.
    v.id = o.opt<std::string>("id", "");
    v.inheritsFrom = absent_or<std::string>(o, "inheritsFrom");
    v.mainClass = o.opt<std::string>("mainClass", "");
    v.minecraftArguments = absent_or<std::string>(o, "minecraftArguments");
    v.arguments = absent_or<Arguments>(o, "arguments");
    v.libraries = o.opt<std::vector<Library>>("libraries", {});
    v.assetIndex = absent_or<AssetIndexRef>(o, "assetIndex");
    v.assets = absent_or<std::string>(o, "assets");
    v.downloads = absent_or<Downloads>(o, "downloads");
    v.javaVersion = absent_or<JavaVersion>(o, "javaVersion");
    v.type = o.opt<std::string>("type", "");
    return v;
}

AssetObject AssetObject::from_json(const Reader& r) {
    auto o = r.object("struct AssetObject");
    return AssetObject{o.req<std::string>("hash"), o.req<std::uint64_t>("size")};
}

AssetIndex AssetIndex::from_json(const Reader& r) {
    auto o = r.object("struct AssetIndex");
    AssetIndex index;
    index.objects = o.req<std::map<std::string, AssetObject>>("objects");
    // Both flags read as false when their keys are missing.
    index.virtual_ = o.opt<bool>("virtual", false);
    index.map_to_resources = o.opt<bool>("map_to_resources", false);
    return index;
}

Manifest parse_version_manifest(std::string_view text) { return parse_document<Manifest>(text); }
VersionJson parse_version_file(std::string_view text) { return parse_document<VersionJson>(text); }
AssetIndex parse_asset_index(std::string_view text) {
    // An index names thousands of objects: each is read into the record as
    // it comes rather than kept in a whole document first.
    std::map<std::string, AssetObject> objects;
    // Each member of "objects" reaches the callback as it is parsed. emplace_hint at the end is
    // cheap when names arrive sorted, and a name seen twice keeps its first entry, because emplace
    // never overwrites.
    json::Document doc = json::Document::parse_streaming(text, "objects", [&](std::string&& name, const Reader& r) {
        objects.emplace_hint(objects.end(), std::move(name), r.as<AssetObject>());
    });
    // The root still supplies "virtual" and "map_to_resources"; whatever it reads for "objects" is
    // then replaced by the streamed map.
    AssetIndex index = doc.root().as<AssetIndex>();
    index.objects = std::move(objects);
    return index;
}

}  // namespace qm::game
