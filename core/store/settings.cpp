#include "core/store/settings.hpp"

#include <charconv>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "core/store/named_lock.hpp"
#include "core/store/paths.hpp"
#include "core/store/validators.hpp"

namespace qm::store {
namespace {

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (value == a) return true;
    return false;
}

// The file form keeps every value it can: one of the wrong type (or beyond
// its type's range) takes its default alone and is named in `fallbacks`, as
// is a CurseForge key sealed with a key that cannot open it. The argument
// form of a save is strict: any such value fails the whole record.
Settings read_settings(const json::Reader& value, bool file_form, std::vector<std::string>* fallbacks) {
    auto obj = value.object("struct Settings");
    Settings s = default_settings();
    auto fell_back = [&](std::string_view key, const Error& e) {
        if (fallbacks) fallbacks->push_back(std::string(key) + ": " + e.chain());
    };
    Settings::visit(s, [&](std::string_view key, auto& member) {
        using T = std::remove_reference_t<decltype(member)>;
        if (!file_form) {
            member = obj.opt<T>(key, member);
            return;
        }
        try {
            member = obj.opt<T>(key, member);
        } catch (const Error& e) {
            fell_back(key, e);
        }
    });
    if (file_form && platform::is_sealed(s.curseforge_key)) {
        try {
            s.curseforge_key = platform::unseal(s.curseforge_key);
        } catch (const Error& e) {
            // Another user's or another machine's key: the record still loads.
            fell_back("curseforge_key", e);
            s.curseforge_key.clear();
        }
    }
    return s;
}

json::Value to_value(const Settings& s, bool file_form) {
    json::Value out = json::Value::object();
    Settings::visit(s, [&](std::string_view key, const auto& member) {
        using T = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            out[std::string(key)] = member ? json::Value(*member) : json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, std::map<std::string, bool>>) {
            json::Value m = json::Value::object();
            for (const auto& [k, v] : member) m[k] = v;
            out[std::string(key)] = std::move(m);
        } else {
            out[std::string(key)] = member;
        }
    });
    if (file_form) out["curseforge_key"] = platform::seal(s.curseforge_key);
    return out;
}

}  // namespace

Settings default_settings() { return Settings{}; }

bool is_valid_discord_id(std::string_view text) noexcept {
    if (text.size() < 17 || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size() && value != 0;
}

Settings sanitize_settings(Settings s) {
    s.discord_application_id = std::string(trim_white_space(s.discord_application_id));
    if (!is_valid_discord_id(s.discord_application_id)) {
        s.discord_application_id.clear();
        s.discord_presence = false;
    }
    if (s.pixel_scale == 0) s.pixel_scale = 1;
    if (s.pixel_scale > 4) s.pixel_scale = 4;
    s.default_memory_mb = std::clamp<std::uint32_t>(s.default_memory_mb, 512, 65536);
    if (s.parallel_downloads == 0) s.parallel_downloads = 1;
    if (s.parallel_downloads > 32) s.parallel_downloads = 32;
    s.extra_jvm_args = truncate_bytes(s.extra_jvm_args, 2000);
    s.curseforge_key = truncate_bytes(s.curseforge_key, 200);

    std::string client_id;
    for (char c : s.ms_client_id)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') client_id += c;
    if (client_id.size() > 64) client_id.resize(64);
    s.ms_client_id = std::move(client_id);

    if (!one_of(s.color, {"auto", "blue", "gold", "red", "green", "purple"})) s.color = "auto";
    if (!one_of(s.season, {"off", "auto", "none", "spring", "summer", "autumn", "winter", "newyear", "halloween",
                           "christmas"}))
        s.season = "auto";
    if (!one_of(s.language, {"de", "en"})) s.language = "de";
    if (s.close_on_launch && s.after_start == "keep") s.after_start = "close";
    s.close_on_launch = false;
    if (!one_of(s.after_start, {"keep", "close", "minimize"})) s.after_start = "keep";
    if (s.home_recent > 6) s.home_recent = 6;
    if (!one_of(s.version_picker, {"fancy", "simple"})) s.version_picker = "fancy";
    std::erase_if(s.modules, [](const auto& entry) { return entry.first.size() > 32; });
    return s;
}

Settings parse_settings(std::string_view bytes, std::vector<std::string>* fallbacks) {
    auto doc = json::Document::parse(bytes);
    return read_settings(doc.root(), true, fallbacks);
}

Settings settings_from_json(const json::Reader& value) { return read_settings(value, false, nullptr); }

json::Value settings_value(const Settings& s) { return to_value(s, false); }

std::string serialize_settings(const Settings& s) { return json::dump_pretty(to_value(s, true)); }

std::string settings_to_json(const Settings& s) { return json::dump_compact(to_value(s, false)); }

namespace {

// Far above any real settings file: a longer one counts as damaged.
constexpr std::uint64_t settings_file_cap = 1 << 20;

void write_settings(const std::filesystem::path& root, const Settings& s) {
    write_file_atomic(settings_path(root), serialize_settings(s), WriteOptions{.create_parent = true, .mode = 0600});
}

}  // namespace

std::optional<Settings> read_settings_file(const std::filesystem::path& root, std::vector<std::string>* fallbacks) {
    const std::filesystem::path path = settings_path(root);
    return with_context(path.string(), [&]() -> std::optional<Settings> {
        auto bytes = read_file_if_exists(path, settings_file_cap);
        if (!bytes) return std::nullopt;
        return sanitize_settings(parse_settings(*bytes, fallbacks));
    });
}

void save_settings_file(const std::filesystem::path& root, const Settings& s) {
    const FileLock lock(lock_file_of(settings_path(root)));
    write_settings(root, s);
}

void check_discord_presence(const Settings& asked) {
    if (asked.discord_presence && !is_valid_discord_id(trim_white_space(asked.discord_application_id)))
        throw Error("Discord Application ID must contain 17–20 digits");
}

Settings save_settings_changes(const std::filesystem::path& root, const Settings& before, const Settings& after) {
    const FileLock lock(lock_file_of(settings_path(root)));
    Settings saved = before;
    // A file that does not read as settings, whole or in a value, is kept
    // beside it before it is replaced.
    bool keep_copy = false;
    try {
        std::vector<std::string> fallbacks;
        if (auto stored = read_settings_file(root, &fallbacks)) saved = std::move(*stored);
        keep_copy = !fallbacks.empty();
    } catch (const std::exception&) {
        saved = before;  // a damaged file: what this process knows is the base
        keep_copy = true;
    }
    // The members in one order, so the n-th of each is the same member.
    std::vector<const void*> old_members;
    std::vector<void*> saved_members;
    Settings::visit(before, [&](std::string_view, const auto& member) { old_members.push_back(&member); });
    Settings::visit(saved, [&](std::string_view, auto& member) { saved_members.push_back(&member); });
    std::size_t n = 0;
    Settings::visit(after, [&](std::string_view, const auto& member) {
        using T = std::remove_cvref_t<decltype(member)>;
        const T& old = *static_cast<const T*>(old_members[n]);
        T& into = *static_cast<T*>(saved_members[n]);
        ++n;
        if constexpr (std::is_same_v<T, std::map<std::string, bool>>) {
            // A switch of one module arrives as the whole map: only the
            // entries changed here go in, another launcher's stay.
            for (const auto& [key, value] : member) {
                auto was = old.find(key);
                if (was == old.end() || was->second != value) into.insert_or_assign(key, value);
            }
            for (const auto& [key, value] : old)
                if (!member.contains(key)) into.erase(key);
        } else if (!(member == old)) {
            into = member;
        }
    });
    // The merged record passes the save's own check: a presence turned on
    // here goes with the id another launcher may have removed meanwhile.
    // Refused, nothing is written; the other launcher's change stays.
    if (after.discord_presence && !before.discord_presence)
        with_context("another launcher removed the Discord Application ID", [&] { check_discord_presence(saved); });
    // An id removed here turns off a presence turned on elsewhere, as the
    // sanitiser does for every removed id.
    saved = sanitize_settings(std::move(saved));
    // One that cannot be kept (it cannot even be opened) is not replaced.
    if (keep_copy) with_context("settings not saved", [&] { keep_unreadable_copy(settings_path(root), 0600); });
    write_settings(root, saved);
    return saved;
}

}  // namespace qm::store
