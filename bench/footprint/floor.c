// The platform's floor for bench/footprint.sh: a GTK 3 window with a default WebKitGTK web view that loads an
// inline page whose script posts one message. With --two a second, small window with its own web view opens once
// the first message arrived.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><body style='margin:0;background:#f4f6f8;font:14px sans-serif'>"
    "<h1 style='color:#1d4ed8;padding:24px'>Floor</h1><p style='padding:0 24px'>An inline page.</p>"
    "<script>window.webkit.messageHandlers.floor.postMessage('ready');</script></body></html>";

static gboolean two = FALSE;
static int messages = 0;

static GtkWidget* open_window(int width, int height, int x, int y);

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
    if (messages++ == 0) {
        fputs("first message from a page\n", stderr);
        if (two) open_window(240, 24, 100, 100);
    }
}

static GtkWidget* open_window(int width, int height, int x, int y) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    return window;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--two") == 0) two = TRUE;
    open_window(900, 640, 190, 80);
    gtk_main();
    return 0;
}
