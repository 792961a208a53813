// The shell's WebKit web-process extension: the page-to-host bridge's end inside the web process.
//
// In every document of a web view's top-level frame it offers the page API script a native
// object (messages.h, kNativeProperty) with two functions:
//   post(text, reply)  sends one call to the host with the URL of the document that makes it;
//                      `reply(ok, text)` runs with the answer. False when the document is no
//                      longer the frame's current one: its call is not sent.
//   events(handler)    `handler(text)` receives each batch of events (a JSON array of pairs).
// Frames inside the page get nothing; their documents are reported to the host, which decides
// permission requests by them.
#include "platform/webshell/gtk/extension/messages.h"

#include <webkit2/webkit-web-extension.h>

namespace {

using namespace qv::webshell::gtk::extension;

// What the extension keeps per web page: the event handler of the top-level frame's document.
struct PageState {
  JSCValue* events_handler = nullptr;  // own reference

  ~PageState() {
    if (events_handler) g_object_unref(events_handler);
  }
};

PageState* state_of(WebKitWebPage* page) {
  return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "qv-page-state"));
}

// Whether `context` is the global context of the document that the page's top-level frame shows
// now. A document that has been replaced keeps its own context, so its calls and handlers are
// told apart; a document brought back from the back-forward cache is current again.
bool is_current_document(WebKitWebPage* page, JSCContext* context) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  if (!frame || !context) return false;
  JSCContext* current = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  const bool same = current == context;
  if (current) g_object_unref(current);
  return same;
}

// The page a native function belongs to.
struct PageRef {
  GWeakRef page;

  explicit PageRef(WebKitWebPage* p) { g_weak_ref_init(&page, p); }
  ~PageRef() { g_weak_ref_clear(&page); }
  // The page, while the calling document is its top-level frame's current one; a new reference.
  WebKitWebPage* for_current_caller() {
    auto* p = static_cast<WebKitWebPage*>(g_weak_ref_get(&page));
    if (!p) return nullptr;
    if (state_of(p) && is_current_document(p, jsc_context_get_current())) return p;
    g_object_unref(p);
    return nullptr;
  }
};

// A call on its way: the answer goes to `reply` only if its document is still current.
struct PendingCall {
  GWeakRef page;
  JSCValue* reply;  // own reference

  PendingCall(WebKitWebPage* p, JSCValue* r) : reply(JSC_VALUE(g_object_ref(r))) { g_weak_ref_init(&page, p); }
  ~PendingCall() {
    g_weak_ref_clear(&page);
    g_object_unref(reply);
  }
};

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// After a call into the page: a throwing page handler is the page's own fault; the bridge goes on.
void drop_result(JSCValue* function, JSCValue* result) {
  if (JSCContext* context = jsc_value_get_context(function)) jsc_context_clear_exception(context);
  if (result) g_object_unref(result);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  PendingCall* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  // A dropped call (no reply) ends here with an error: its Promise stays pending.
  if (error) g_error_free(error);
  if (answer) {
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&call->page));
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    if (page && is_current_document(page, jsc_value_get_context(call->reply)) && parameters &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerType))) {
      gboolean ok = FALSE;
      const char* text = nullptr;
      g_variant_get(parameters, "(b&s)", &ok, &text);
      drop_result(call->reply,
                  jsc_value_function_call(call->reply, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE));
    }
    if (page) g_object_unref(page);
    g_object_unref(answer);
  }
  delete call;
}

// post(text, reply): see the top of the file.
gboolean native_post(const char* text, JSCValue* reply, gpointer data) {
  if (!text || !reply || !jsc_value_is_function(reply)) return FALSE;
  WebKitWebPage* page = static_cast<PageRef*>(data)->for_current_caller();
  if (!page) return FALSE;
    // The URL of the frame's document itself, not of its loader: while a navigation commits, the
    // loader already names the next page but the old document may still run (its unload handlers).
    // The DOM binding is the one interface of this web process that reads it from C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitDOMDocument* dom = webkit_web_page_get_dom_document(page);
  gchar* url = dom ? webkit_dom_document_get_url(dom) : nullptr;
#pragma GCC diagnostic pop
  if (!url) {
    g_object_unref(page);
    return FALSE;
  }
  GVariant* parameters = g_variant_new("(ss)", url, text);
  g_free(url);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCall, parameters), nullptr, on_answer,
                                       new PendingCall(page, reply));
  g_object_unref(page);
  return TRUE;
}

// events(handler): see the top of the file.
void native_events(JSCValue* handler, gpointer data) {
  if (!handler || !jsc_value_is_function(handler)) return;
  WebKitWebPage* page = static_cast<PageRef*>(data)->for_current_caller();
  if (!page) return;
  PageState* s = state_of(page);
  if (s->events_handler) g_object_unref(s->events_handler);
  s->events_handler = JSC_VALUE(g_object_ref(handler));
  g_object_unref(page);
}

void delete_page_ref(gpointer data) { delete static_cast<PageRef*>(data); }

void define_native(WebKitWebPage* page, JSCContext* context) {
  JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
  // Each function owns its own reference to the page (a function may outlive the other).
  JSCValue* post = jsc_value_new_function(context, "post", G_CALLBACK(native_post), new PageRef(page), delete_page_ref,
                                          G_TYPE_BOOLEAN, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* events = jsc_value_new_function(context, "events", G_CALLBACK(native_events), new PageRef(page),
                                            delete_page_ref, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(native, "post", JSC_VALUE_PROPERTY_CONFIGURABLE, post);
  jsc_value_object_define_property_data(native, "events", JSC_VALUE_PROPERTY_CONFIGURABLE, events);
  JSCValue* window = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(window, kNativeProperty, JSC_VALUE_PROPERTY_CONFIGURABLE, native);
  g_object_unref(window);
  g_object_unref(events);
  g_object_unref(post);
  g_object_unref(native);
}

// A frame inside a page, watched so that the host learns when it goes.
struct FrameWatch {
  GWeakRef page;
  guint64 frame_id;
};

void on_frame_gone(gpointer data, GObject*) {
  auto* watch = static_cast<FrameWatch*>(data);
  if (auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&watch->page))) {
    send_to_view(page, kFrameGone, g_variant_new("t", watch->frame_id));
    g_object_unref(page);
  }
  g_weak_ref_clear(&watch->page);
  delete watch;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  PageState* s = state_of(page);
  if (!s) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame)) {
    // A frame inside the page: no page API; the host learns of its document.
    if (!g_object_get_data(G_OBJECT(frame), "qv-watched")) {
      g_object_set_data(G_OBJECT(frame), "qv-watched", GINT_TO_POINTER(1));
      auto* watch = new FrameWatch{};
      g_weak_ref_init(&watch->page, page);
      watch->frame_id = webkit_frame_get_id(frame);
      g_object_weak_ref(G_OBJECT(frame), on_frame_gone, watch);
    }
    send_to_view(page, kFrame, g_variant_new("(ts)", guint64(webkit_frame_get_id(frame)), uri ? uri : ""));
    return;
  }
  // A new document in the top-level frame: the old one's handler ends here.
  if (s->events_handler) g_object_unref(s->events_handler);
  s->events_handler = nullptr;
  send_to_view(page, kDocument, g_variant_new("s", uri ? uri : ""));
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  define_native(page, context);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kEvents) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  PageState* s = state_of(page);
  if (s && s->events_handler && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kEventsType)) &&
      is_current_document(page, jsc_value_get_context(s->events_handler))) {
    // Held here: a listener may subscribe anew, which replaces the handler while it runs.
    auto* handler = JSC_VALUE(g_object_ref(s->events_handler));
    drop_result(handler, jsc_value_function_call(handler, G_TYPE_STRING, g_variant_get_string(parameters, nullptr),
                                                 G_TYPE_NONE));
    g_object_unref(handler);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(kEvents, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), "qv-page-state", new PageState,
                         [](gpointer p) { delete static_cast<PageState*>(p); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
