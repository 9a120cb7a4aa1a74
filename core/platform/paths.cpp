/*
 * Derives the launcher's data and configuration folders from the XDG variables, then from $HOME,
 * then from the working folder, each with "quillmarsh" appended.
 */
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/platform/platform.hpp"

namespace qm::platform {
namespace {

// An environment variable that names an absolute path, per the XDG rules
// (relative values are ignored).
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An unset or empty variable counts as absent.
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

fs::path make_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    // When the working folder cannot be found, the relative path comes back unchanged instead of
    // an error.
    return ec ? p : abs.lexically_normal();
}

fs::path xdg_dir(const char* env, const char* home_relative) {
    if (auto dir = absolute_env(env)) return dir->lexically_normal() / "quillmarsh";
    // e.g. HOME=/home/u with no XDG_DATA_HOME gives /home/u/.local/share/quillmarsh.
    if (auto home = absolute_env("HOME")) return (*home / home_relative).lexically_normal() / "quillmarsh";
    return make_absolute(fs::path(".") / "quillmarsh");
}

}  // namespace

fs::path data_root() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

fs::path config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace qm::platform
