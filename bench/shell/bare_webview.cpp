// The yardstick of the shell's memory benchmark: a bare WebKitGTK window loading one page, with
// WebKit's defaults and nothing of the shell.
//   shell-bare-webview <url>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell-bare-webview <url>\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");  // the backend the shell runs on, so the two compare
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "shell-bare-webview: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
