// The launcher's entry point: the toolkit, then start-up, whose window shell
// owns the main thread until the last window closes.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/launcher.hpp"
#include "app/shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    qm::app::shell::start_sandbox_trial();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running quillmarsh: cannot open a display\n");
        return qm::app::fatal_exit_status;
    }
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == qm::app::shell::automation_flag) automation = true;
    // The HTTP client and the windows trust the same test CA, and only
    // under the automation flag.
    const std::optional<std::filesystem::path> test_ca = qm::app::test_ca_file(automation);
    const int code = qm::app::run_launcher(
        [automation, test_ca](const qm::app::ShellConfig& config) {
            return std::make_unique<qm::app::shell::GtkShell>(config.data_dir, config.commands, automation, test_ca);
        },
        {.test_ca = test_ca});
    // Worker threads may still hold work (a game's watcher, an open dialog);
    // the process ends here without running destructors under them.
    std::fflush(nullptr);
    _exit(code);
}
