// The first frame of the shell's windows on a private X server: what the
// screen shows of a window the first time the toolkit draws it after it was
// mapped. The page cannot have painted by then (its web process is still
// starting, which takes hundreds of milliseconds), so that frame is the
// window's own: it must already be the page's dark background, not the
// theme's light window colour.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "app/shell/gtk_shell.hpp"
#include "app/shell/ui/config.hpp"
#include "app/window_shell.hpp"
#include "shell_on_x.hpp"

namespace {

using qm::app::shell::GtkShell;
using qm::test::loop_until;

std::set<GtkWidget*> toplevels() {
    std::set<GtkWidget*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) out.insert(GTK_WIDGET(it->data));
    g_list_free(all);
    return out;
}

// The screen's pixels over a window at its first frame after its mapping.
class FirstFrame {
public:
    explicit FirstFrame(GtkWidget* window) : window_(window) {
        g_signal_connect(window, "map-event", G_CALLBACK(on_map), this);
        g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(on_after_paint), this);
    }
    ~FirstFrame() {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_frame_clock(window_), this);
        if (pixels_) g_object_unref(pixels_);
    }
    FirstFrame(const FirstFrame&) = delete;
    FirstFrame& operator=(const FirstFrame&) = delete;

    GdkPixbuf* pixels() const { return pixels_; }

private:
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<FirstFrame*>(self)->mapped_ = true;
        return FALSE;
    }

    static void on_after_paint(GdkFrameClock*, gpointer data) {
        auto* self = static_cast<FirstFrame*>(data);
        if (!self->mapped_ || self->pixels_) return;
        gdk_display_sync(gdk_display_get_default());  // the drawing has reached the screen
        GdkWindow* window = gtk_widget_get_window(self->window_);
        int x = 0, y = 0;
        gdk_window_get_origin(window, &x, &y);
        self->pixels_ = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
    }

    GtkWidget* window_;
    bool mapped_ = false;
    GdkPixbuf* pixels_ = nullptr;
};

// Pixels differing from `colour` by more than a rounding step, with the first of them.
std::string odd_pixels(GdkPixbuf* frame, const std::string& colour) {
    GdkRGBA want;
    if (!gdk_rgba_parse(&want, colour.c_str())) return "unreadable colour " + colour;
    const int expected[3] = {int(want.red * 255 + .5), int(want.green * 255 + .5), int(want.blue * 255 + .5)};
    const int width = gdk_pixbuf_get_width(frame), height = gdk_pixbuf_get_height(frame);
    const int stride = gdk_pixbuf_get_rowstride(frame), channels = gdk_pixbuf_get_n_channels(frame);
    const guchar* data = gdk_pixbuf_read_pixels(frame);
    long odd = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = data + y * stride + x * channels;
            if (std::max({std::abs(p[0] - expected[0]), std::abs(p[1] - expected[1]), std::abs(p[2] - expected[2])}) <=
                2)
                continue;
            if (!odd++)
                first = " (first at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p[0]) +
                        "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
        }
    }
    return odd ? std::to_string(odd) + " of " + std::to_string(long(width) * height) + " pixels are not " + colour +
                     first
               : "";
}

class FirstFrameTest : public qm::test::ShellOnX {
protected:
    static void SetUpTestSuite() { start_shell_x("1280x800x24"); }
};

TEST_F(FirstFrameTest, MainAndConsoleWindowsShowThePageBackgroundFromTheirFirstFrame) {
    // Never torn down, as in the launcher, which ends its process with the shell in place.
    auto* shell = new GtkShell(*home / "data-folder", [](std::string_view, std::string_view, qm::app::Reply) {});
    qm::app::WindowSpec console;
    console.label = "console-first-frame";
    console.title = "Konsole";
    console.url = "console.html?id=first-frame";
    console.width = 900;
    console.height = 560;

    const struct {
        const char* name;
        std::function<void()> open;
        std::string background;
    } windows[] = {
        {"main", [&] { shell->open_windows(); }, std::string(qm::app::ui::MainWindow::background)},
        {"console", [&] { shell->open_window(console); }, console.background},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        const auto before = toplevels();
        w.open();  // on this thread: the window is shown before the loop runs again
        GtkWidget* window = nullptr;
        for (GtkWidget* t : toplevels())
            if (!before.count(t)) window = t;
        ASSERT_NE(window, nullptr);
        FirstFrame frame(window);
        ASSERT_TRUE(loop_until([&] { return frame.pixels() != nullptr; })) << "the window was never drawn";
        EXPECT_EQ(odd_pixels(frame.pixels(), w.background), "");
    }
}

}  // namespace
