// The launcher's entry point: the data folder, the command handler and the
// window shell, whose event loop owns the main thread until the last window
// closes.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/shell/gtk_shell.hpp"
#include "core/platform/platform.hpp"
#include "core/store/paths.hpp"

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "error while running quillmarsh: cannot open a display\n";
        return 101;
    }
    const auto data_dir = qm::platform::data_root();
    qm::store::ensure_data_dirs(data_dir);

    qm::app::CommandHandler handler = [](std::string_view name, std::string_view, qm::app::Reply reply) {
        reply(false, "Command " + std::string(name) + " not found");
    };
    int code = 0;
    {
        qm::app::shell::GtkShell shell(data_dir, handler);
        code = shell.run([](qm::app::shell::GtkShell&) {});
    }
    // Worker threads may still hold work; the process ends here without
    // running static destructors under them.
    std::fflush(nullptr);
    _exit(code);
}
