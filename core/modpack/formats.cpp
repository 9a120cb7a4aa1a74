/*
 * Reads the two pack descriptions and the manual-file list from JSON, and writes MrFile and
 * ManualFile back to JSON. Each record's from_json takes its fields through the reader's req and
 * opt calls, and nested records and lists go through their own from_json. The two pack readers
 * parse with pack_parse, while the manual-file list uses the reader's default options. Two free
 * functions reduce a pack's loader data to a loader and an optional loader version, in Modrinth's
 * dependency-map form or CurseForge's loader-list form.
 */
#include "core/modpack/formats.hpp"

namespace qm::modpack {
namespace {

// Pack descriptions come from outside: a repeated key is refused only where
// a record names it.
constexpr json::ParseOptions pack_parse{.allow_duplicate_keys = true};

// Copies each pair into a JSON object in the map's key order, which is ascending byte order
// because StringMap is a std::map.
json::Value string_map_value(const StringMap& map) {
    json::Value out = json::Value::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

}  // namespace

bool MrFile::for_client() const {
    // A file with no env map at all applies to both sides, so it is kept.
    if (!env) return true;
    auto client = env->find("client");
    // Only the exact value "unsupported" drops a file. An absent "client" key, "optional" or
    // "required" keep it, so {"client":"optional","server":"unsupported"} gives true.
    return client == env->end() || client->second != "unsupported";
}

MrFile MrFile::from_json(const json::Reader& r) {
    auto o = r.object("struct MrFile");
    MrFile f;
    f.path = o.req<std::string>("path");
    f.hashes = o.req<StringMap>("hashes");
    // An absent key leaves env empty, which for_client treats as everywhere.
    f.env = o.opt<std::optional<StringMap>>("env", std::nullopt);
    f.downloads = o.req<std::vector<std::string>>("downloads");
    f.fileSize = o.opt<std::optional<std::uint64_t>>("fileSize", std::nullopt);
    return f;
}

json::Value MrFile::to_json() const {
    json::Value v = json::Value::object();
    v["downloads"] = downloads;
    if (env) v["env"] = string_map_value(*env);
    if (fileSize) v["fileSize"] = *fileSize;
    v["hashes"] = string_map_value(hashes);
    v["path"] = path;
    return v;
}

MrIndex MrIndex::from_json(const json::Reader& r) {
    auto o = r.object("struct MrIndex");
    MrIndex index;
    index.name = o.req<std::string>("name");
    // An index without "files" is a pack with nothing to download. "dependencies" is required, but
    // the map may still be empty.
    index.files = o.opt<std::vector<MrFile>>("files", {});
    index.dependencies = o.req<StringMap>("dependencies");
    return index;
}

CfLoader CfLoader::from_json(const json::Reader& r) {
    auto o = r.object("struct CfLoader");
    CfLoader l;
    l.id = o.req<std::string>("id");
    // An absent flag is false, so with no primary entry pack_loader_from_cf_loaders falls back to
    // the list's first loader.
    l.primary = o.opt<bool>("primary", false);
    return l;
}

CfMc CfMc::from_json(const json::Reader& r) {
    auto o = r.object("struct CfMc");
    CfMc mc;
    mc.version = o.req<std::string>("version");
    mc.modLoaders = o.opt<std::vector<CfLoader>>("modLoaders", {});
    return mc;
}

CfFile CfFile::from_json(const json::Reader& r) {
    auto o = r.object("struct CfFile");
    CfFile f;
    f.projectID = o.req<std::uint32_t>("projectID");
    f.fileID = o.req<std::uint32_t>("fileID");
    // An absent "required" counts as required.
    f.required = o.opt<bool>("required", true);
    return f;
}

CfManifest CfManifest::from_json(const json::Reader& r) {
    auto o = r.object("struct CfManifest");
    CfManifest m;
    m.minecraft = o.req<CfMc>("minecraft");
    m.name = o.req<std::string>("name");
    m.files = o.opt<std::vector<CfFile>>("files", {});
    // The default passed is the member's own initial value, so a manifest without "overrides"
    // keeps the folder name "overrides".
    m.overrides = o.opt<std::string>("overrides", m.overrides);
    return m;
}

ManualFile ManualFile::from_json(const json::Reader& r) {
    auto o = r.object("struct ManualFile");
    ManualFile f;
    f.name = o.req<std::string>("name");
    f.project_id = o.req<std::uint32_t>("project_id");
    f.folder = o.req<std::string>("folder");
    return f;
}

json::Value ManualFile::to_json() const {
    json::Value v = json::Value::object();
    v["name"] = name;
    v["project_id"] = project_id;
    v["folder"] = folder;
    return v;
}

MrIndex read_mr_index(std::string_view bytes) {
    return json::read<MrIndex>(bytes, pack_parse);
}

CfManifest read_cf_manifest(std::string_view bytes) {
    return json::read<CfManifest>(bytes, pack_parse);
}

std::string manual_files_to_json(const std::vector<ManualFile>& files) {
    return json::dump_compact(json::array_of(files));
}

std::vector<ManualFile> parse_manual_files(std::string_view bytes) {
    // Unlike the pack readers, this uses the reader's default parse options rather than
    // pack_parse.
    return json::read<std::vector<ManualFile>>(bytes);
}

PackLoader pack_loader_from_dependencies(const StringMap& dependencies) {
    // The table is scanned in order and the first hit wins, so a map holding both "neoforge" and
    // "forge" gives neoforge with the "neoforge" value as its version.
    static constexpr std::pair<std::string_view, store::Loader> keys[] = {
        {"fabric-loader", store::Loader::fabric},
        {"quilt-loader", store::Loader::quilt},
        {"neoforge", store::Loader::neoforge},
        {"forge", store::Loader::forge},
    };
    for (const auto& [key, loader] : keys) {
        // The std::string copy is needed because StringMap's std::less<std::string> has no
        // heterogeneous lookup for a string_view.
        auto it = dependencies.find(std::string(key));
        if (it != dependencies.end()) return {loader, it->second};
    }
    return {store::Loader::vanilla, std::nullopt};
}

PackLoader pack_loader_from_cf_loaders(const std::vector<CfLoader>& loaders) {
    if (loaders.empty()) return {store::Loader::vanilla, std::nullopt};
    // Starts from the first entry and replaces it with the first entry flagged primary, if any.
    const CfLoader* chosen = &loaders.front();
    for (const auto& l : loaders) {
        if (l.primary) {
            chosen = &l;
            break;
        }
    }
    // The id splits at its first dash: "forge-47.2.0" gives the word "forge" and the version
    // "47.2.0". An id without a dash gives vanilla.
    const std::size_t dash = chosen->id.find('-');
    if (dash == std::string::npos) return {store::Loader::vanilla, std::nullopt};
    auto loader = store::parse_loader(std::string_view(chosen->id).substr(0, dash));
    // A word parse_loader rejects, or one naming vanilla itself, gives vanilla without a version,
    // so "vanilla-1.0" drops its "1.0".
    if (!loader || *loader == store::Loader::vanilla) return {store::Loader::vanilla, std::nullopt};
    return {*loader, chosen->id.substr(dash + 1)};
}

}  // namespace qm::modpack
