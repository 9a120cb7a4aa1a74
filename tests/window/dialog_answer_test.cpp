// The native file dialogs of the real shell on a private X server: under the
// automation flag a path named by QUILLMARSH_TEST_DIALOG is their answer and
// nothing shows; without the flag the variable is ignored and the toolkit's
// dialog opens.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "app/shell/gtk_shell.hpp"
#include "shell_on_x.hpp"

namespace {

namespace fs = std::filesystem;
using qm::app::shell::GtkShell;
using qm::test::loop_until;

class DialogAnswer : public qm::test::ShellOnX {
protected:
    static void SetUpTestSuite() { start_shell_x("800x600x24"); }

    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm-dialog-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        answer_ = dir_ / "chosen.mrpack";
        setenv("QUILLMARSH_TEST_DIALOG", answer_.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("QUILLMARSH_TEST_DIALOG");
        fs::remove_all(dir_);
    }

    // Never torn down, as in the launcher, which ends its process with the shell in place.
    GtkShell* shell(bool automation) {
        return new GtkShell(dir_, [](std::string_view, std::string_view, qm::app::Reply) {}, automation);
    }

    fs::path dir_, answer_;
};

// A file chooser shown by the toolkit, if any.
GtkWidget* shown_chooser() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = all; it && !found; it = it->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            found = GTK_WIDGET(it->data);
    g_list_free(all);
    return found;
}

template <class T>
bool ready(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST_F(DialogAnswer, UnderTheFlagBothDialogsAnswerThePathWithoutShowing) {
    auto s = shell(true);
    auto picked = std::async(std::launch::async, [&] { return s->pick_file("Modpack", {{"Modpack", {"mrpack"}}}); });
    auto saved =
        std::async(std::launch::async, [&] { return s->save_file("", "Pack.mrpack", {{"Modpack", {"mrpack"}}}); });
    ASSERT_TRUE(loop_until([&] { return ready(picked) && ready(saved); }));
    EXPECT_EQ(picked.get(), answer_);
    EXPECT_EQ(saved.get(), answer_);
    EXPECT_EQ(shown_chooser(), nullptr);
}

TEST_F(DialogAnswer, WithoutTheFlagTheVariableIsIgnoredAndTheDialogShows) {
    auto s = shell(false);
    auto picked = std::async(std::launch::async, [&] { return s->pick_file("Modpack", {{"Modpack", {"mrpack"}}}); });
    // Either the dialog shows, or (the fault) the answer comes back without it.
    ASSERT_TRUE(loop_until([&] { return shown_chooser() != nullptr || ready(picked); }));
    GtkWidget* chooser = shown_chooser();
    ASSERT_NE(chooser, nullptr) << "the dialog answered without showing";
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(loop_until([&] { return ready(picked); }));
    EXPECT_EQ(picked.get(), std::nullopt);
}

}  // namespace
