// The reference of the first-paint benchmark: the least a WebKitGTK program
// does to show a page. One window of the launcher's size and background with
// a web view that loads a trivial page from a string. With --sandbox its web
// processes run in WebKit's bubblewrap sandbox, as the launcher's do where
// the machine allows it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc > 1 && std::string_view(argv[1]) == "--sandbox")
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GdkRGBA background;
    gdk_rgba_parse(&background, "#0f1115");
    webkit_web_view_set_background_color(view, &background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(view,
                              "<!doctype html><html><head><meta charset=utf-8><title>Minimal</title></head>"
                              "<body style=\"background:#0f1115;color:#e8e8e8;font:16px sans-serif;padding:24px\">"
                              "<h1>A trivial page</h1><p>Some text, so that the first frame shows glyphs.</p>"
                              "</body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
