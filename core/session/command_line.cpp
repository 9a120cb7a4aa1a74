/*
 * Builds the java command line that launches a prepared game version. build_launch_plan first
 * joins the classpath with launch_classpath, hands it to launch_placeholders for the table of
 * ${name} values, then gathers JVM and game arguments. Each argument is expanded through
 * expand_placeholders only after splitting, so a value holding spaces stays one argument.
 */
#include "core/session/command_line.hpp"

#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "core/game/libraries.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::session {
namespace {

constexpr std::string_view launcher_name = "quillmarsh";
constexpr char classpath_separator = ':';

// The asset index name: the index's id, else the version's "assets", else "legacy".
std::string asset_index_name(const game::VersionJson& version) {
    // The index's own id wins over the version's "assets" name; with neither, "legacy" is assumed.
    if (version.assetIndex) return version.assetIndex->id;
    if (version.assets) return *version.assets;
    return "legacy";
}

// Each white-space separated piece becomes its own argument, with no quoting.
void append_split(std::vector<std::string>& out, std::string_view text) {
    for (auto piece : store::split_white_space(text)) out.emplace_back(piece);
}

}  // namespace

// Each key in turn has every ${key} replaced; a name missing from the table stays literal. Text
// inserted for one key is scanned again for the keys that come after it, so the table's order
// matters.
std::string expand_placeholders(std::string_view text, const PlaceholderTable& table) {
    std::string out(text);
    if (out.find("${") == std::string::npos) return out;
    std::string token;
    for (const auto& [key, value] : table) {
        token.assign("${").append(key).append("}");
        // The search resumes after the inserted value, so a value that contains its own token is
        // not expanded again and the loop ends.
        for (std::size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + value.size()))
            out.replace(at, token.size(), value);
    }
    return out;
}

PlaceholderTable launch_placeholders(const fs::path& data, const game::PreparedVersion& prepared,
                                     const LoginSession& login, std::string_view classpath) {
    const auto& version = prepared.version;
    fs::path assets = store::assets_dir(data);
    std::string index = asset_index_name(version);
    // The "legacy" and "pre-1.6" indexes read their assets from assets/virtual/<index>; every
    // other index reads from the assets folder itself.
    fs::path game_assets = (index == "legacy" || index == "pre-1.6") ? assets / "virtual" / index : assets;
    return {
        {"auth_player_name", login.name},
        {"version_name", version.id},
        {"game_directory", prepared.game_dir.string()},
        {"assets_root", assets.string()},
        {"game_assets", game_assets.string()},
        {"assets_index_name", index},
        {"auth_uuid", login.uuid},
        {"auth_access_token", login.access_token},
        {"auth_xuid", "0"},
        {"clientid", "0"},
        {"user_type", login.user_type},
        {"user_properties", "{}"},
        {"version_type", version.type},
        {"natives_directory", prepared.natives_path.string()},
        {"launcher_name", std::string(launcher_name)},
        {"launcher_version", QM_VERSION},
        {"classpath", std::string(classpath)},
        {"classpath_separator", std::string(1, classpath_separator)},
        {"library_directory", store::libraries_dir(data).string()},
    };
}

std::string launch_classpath(const fs::path& data, const game::PreparedVersion& prepared) {
    // Version files name one jar twice (LWJGL plain and again with its
    // natives); a module loader refuses a jar named twice, so the first stays.
    std::vector<std::string_view> entries;
    std::set<std::string_view> seen;
    for (const auto& library : prepared.libraries)
        if (library.on_classpath && seen.insert(library.path.native()).second) entries.push_back(library.path.native());
    // The client jar comes last, and is left out when a library already named the same path.
    const fs::path client = game::client_jar_path(data, prepared.version);
    if (seen.insert(client.native()).second) entries.push_back(client.native());
    std::string classpath;
    for (std::string_view entry : entries) {
        // A separator goes only between entries; with no entries the classpath is empty.
        if (!classpath.empty()) classpath.push_back(classpath_separator);
        classpath.append(entry);
    }
    return classpath;
}

std::pair<std::string, std::string> memory_flags(const store::Instance& instance, const store::Settings& settings) {
    std::uint32_t mb = instance.memory_mb.value_or(settings.default_memory_mb);
    // The initial heap is a quarter of the maximum, but at least 256 MiB: 2048 gives 512, 1000
    // gives 256 (250 is below 257), 1028 gives 257.
    std::uint32_t initial = mb / 4 < 257 ? 256 : mb / 4;
    return {"-Xmx" + std::to_string(mb) + "M", "-Xms" + std::to_string(initial) + "M"};
}

LaunchPlan build_launch_plan(const fs::path& data, const game::PreparedVersion& prepared, const LoginSession& login,
                             const store::Instance& instance, const store::Settings& settings) {
    const auto& version = prepared.version;
    PlaceholderTable table = launch_placeholders(data, prepared, login, launch_classpath(data, prepared));

    std::vector<std::string> jvm;
    auto [xmx, xms] = memory_flags(instance, settings);
    jvm.push_back(std::move(xmx));
    jvm.push_back(std::move(xms));
    // Order: memory flags, the global extra arguments, the instance's own, then the version's JVM
    // arguments.
    append_split(jvm, settings.extra_jvm_args);
    append_split(jvm, instance.jvm_args.value_or(""));
    if (version.arguments) {
        auto args = game::build_arguments(version.arguments->jvm, false);
        std::move(args.begin(), args.end(), std::back_inserter(jvm));
    } else {
        // A version without an "arguments" block gets a fixed native-library path and classpath.
        jvm.insert(jvm.end(), {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"});
    }

    std::vector<std::string> game_args;
    if (version.arguments)
        game_args = game::build_arguments(version.arguments->game, false);
    else
        append_split(game_args, version.minecraftArguments.value_or(""));

    LaunchPlan plan{prepared.java, {}, prepared.game_dir};
    plan.args.reserve(jvm.size() + 1 + game_args.size());
    for (const auto& arg : jvm) plan.args.push_back(expand_placeholders(arg, table));
    // The main class sits between the JVM and game arguments and is not expanded.
    plan.args.push_back(version.mainClass);
    for (const auto& arg : game_args) plan.args.push_back(expand_placeholders(arg, table));
    return plan;
}

}  // namespace qm::session
