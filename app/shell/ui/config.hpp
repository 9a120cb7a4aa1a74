#pragma once
// The launcher's fixed application configuration: identity, the main window
// and the security policy every page is served with. Nothing here is read
// from disk or from the settings.

#include <string_view>

namespace qm::app::ui {

inline constexpr std::string_view product_name = "Quillmarsh Launcher";
inline constexpr std::string_view app_identifier = "de.holmvex.quillmarsh";
inline constexpr std::string_view package_name = "quillmarsh";
inline constexpr std::string_view version_text = "0.17.6";

// The pages' own origin (a scheme of ours) and the image scheme beside it.
inline constexpr std::string_view page_scheme = "quillmarsh-app";
inline constexpr std::string_view page_origin = "quillmarsh-app://app";
inline constexpr std::string_view image_scheme = "quillmarsh";

struct MainWindow {
    static constexpr std::string_view label = "main";
    static constexpr std::string_view page = "index.html";
    static constexpr int width = 1100;
    static constexpr int height = 700;
    static constexpr int min_width = 860;
    static constexpr int min_height = 560;
    static constexpr std::string_view background = "#0f1115";
};

// The windows that show the launcher's pages with the command bridge and
// events: the main window and every console window ("console-" followed by an
// instance id, or nothing). Any other label (the sign-in window "msa") gets
// none of them.
constexpr bool has_window_capability(std::string_view label) {
    return label == MainWindow::label || label.starts_with("console-");
}

struct PolicyDirective {
    std::string_view name;
    std::string_view sources;
};

// The content security policy, directive by directive. Pages talk to the
// native side through the web view's message handlers, which no policy
// governs, so connect-src names no source: a page opens no connection at all.
// The image scheme's localhost form is the one this shell really serves,
// quillmarsh://quillmarsh.localhost/<kind>/...; an http address of that name
// would leave the shell for whatever listens on the loopback.
inline constexpr PolicyDirective base_policy[] = {
    {"default-src", "'self'"},
    {"img-src",
     "'self' data: blob: https://launchercontent.mojang.com quillmarsh: quillmarsh://quillmarsh.localhost "
     "https://cdn.modrinth.com https://media.forgecdn.net https://mediafilez.forgecdn.net https://edge.forgecdn.net"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"script-src", "'self'"},
    {"connect-src", "'none'"},
};

}  // namespace qm::app::ui
