// The transport floor of the bridge benchmarks: a bare WebKitGTK window whose web-process extension
// (bare_extension.cpp) carries a page's text up and back down over the WebKitUserMessage messages
// the shell uses, and nothing else: a call is answered with its own text, an emit with null and its
// text sent down as an event, neither read.
//   bridge-bare-host <url>
#include "bench/bridge/bare_messages.h"
#include "platform/glib/owned.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

using namespace qv::bench::bare;
namespace glib = qv::glib;

gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const bool emit = g_strcmp0(name, kEmit) == 0;
  if ((!emit && g_strcmp0(name, kCall) != 0) || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kCallType)))
    return FALSE;
  // The text as the message carries it: answered with, or sent down, as it is.
  glib::Variant text(g_variant_get_child_value(parameters, 1));
  if (emit) {
    webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new(kAnswerType, TRUE, "null")));
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(kEvent, text.get()), nullptr, nullptr, nullptr);
  } else {
    webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new("(b@s)", TRUE, text.get())));
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bridge-bare-host <url>\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");  // the backend the shell runs on, so the two compare
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bridge-bare-host: cannot open the display\n");
    return 1;
  }
  glib::Object<WebKitWebContext> context(webkit_web_context_new());
  webkit_web_context_set_web_extensions_directory(context.get(), QV_BARE_EXTENSION_DIR);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bridge-bare-host");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context.get());
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
