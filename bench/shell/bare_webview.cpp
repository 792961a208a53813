// The yardstick of the shell's benchmarks: a bare WebKitGTK window loading one page, with WebKit's
// defaults and nothing of the shell (no extension, no scripts).
//   shell-bare-webview [--size WxH] [--hidden URL] <url>
// --size gives the window the size of the window it stands beside (default 800 x 600), so both
// draw the same area. --hidden adds a hidden 360 x 96 window whose page (loaded once the first
// has loaded) shares the first's web process, as the client keeps its notification popup: the
// same pages as the client, so the idle figures compare like with like. SIGTERM, SIGINT and
// SIGHUP end it as closing its window does.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

int usage() {
  std::fprintf(stderr, "usage: shell-bare-webview [--size WxH] <url>\n");
  return 2;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The hidden window's page, loaded once the shown one has loaded.
struct Hidden {
  WebKitWebView* view = nullptr;
  const char* url = nullptr;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* hidden = static_cast<Hidden*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !hidden->url) return;
  webkit_web_view_load_uri(hidden->view, hidden->url);
  hidden->url = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 800, height = 600;
  const char* url = nullptr;
  Hidden hidden;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return usage();
    } else if (std::strcmp(argv[i], "--hidden") == 0 && i + 1 < argc) {
      hidden.url = argv[++i];
    } else if (!url) {
      url = argv[i];
    } else {
      return usage();
    }
  }
  if (!url) return usage();
  gdk_set_allowed_backends("x11");  // the backend the shell runs on, so the two compare
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "shell-bare-webview: cannot open the display\n");
    return 1;
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, quit, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (hidden.url) {
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(popup), 360, 96);
    hidden.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(view)));
    gtk_container_add(GTK_CONTAINER(popup), GTK_WIDGET(hidden.view));
    gtk_widget_show(GTK_WIDGET(hidden.view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &hidden);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
