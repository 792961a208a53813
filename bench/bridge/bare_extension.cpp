// The bare host's web-process extension: in every top-level document, window.__bare offers
//   post(kind, text, reply)  sends the text up as a bare:call ("call") or bare:emit ("emit") message;
//                            reply(ok, text) runs with the answer
//   events(handler)          handler(text) receives each event's text
// the least a bridge does with the same WebKitUserMessage messages as the shell's extension.
#include "bench/bridge/bare_messages.h"
#include "platform/glib/owned.h"

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

using namespace qv::bench::bare;
namespace glib = qv::glib;

// Per-page state, attached to the page object under "bare-page-state" and deleted with it; holds
// the handler last passed to events(handler).
struct PageState {
  glib::Object<JSCValue> events_handler;
};

// Returns null until on_page_created has attached the state to this page.
PageState* state_of(WebKitWebPage* page) {
  return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "bare-page-state"));
}

// Clears any exception the JavaScript call left on the function's context, then takes ownership of
// the call's result so it is released on return.
void drop_result(JSCValue* function, JSCValue* result) {
  if (JSCContext* context = jsc_value_get_context(function)) jsc_context_clear_exception(context);
  glib::Object<JSCValue> dropped(result);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  // Adopts the reference native_post handed over as callback data, so reply is released on every
  // path, including the early return below where it is never called.
  glib::Object<JSCValue> reply(static_cast<JSCValue*>(data));
  glib::Error error;
  glib::Object<WebKitUserMessage> answer(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, glib::out(error)));
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
  // A failed send or an answer not shaped "(bs)" ends the post silently.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerType))) return;
  gboolean ok = FALSE;
  const char* text = nullptr;
  // "&s" borrows the text from parameters, which answer keeps alive until reply has run.
  g_variant_get(parameters, "(b&s)", &ok, &text);
  drop_result(reply.get(), jsc_value_function_call(reply.get(), G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE));
}

void native_post(const char* kind, const char* text, JSCValue* reply, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!kind || !text || !reply) return;
  // Only the exact kind "emit" becomes bare:emit; every other kind, "Emit" for one, is sent as
  // bare:call.
  const char* name = std::string(kind) == "emit" ? kEmit : kCall;
  // The message carries the page's URL and the text as "(ss)"; reply travels with one extra
  // reference that on_answer releases.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, g_variant_new(kCallType, webkit_web_page_get_uri(page), text)), nullptr,
      on_answer, glib::ref(reply).release());
}

void native_events(JSCValue* handler, gpointer data) {
  // Replaces any earlier handler, so only the last one registered receives events.
  state_of(static_cast<WebKitWebPage*>(data))->events_handler = glib::ref(handler);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Only main frames of pages with state get __bare; dropping the old handler keeps a new document
  // from receiving events through the previous one's function.
  if (!webkit_frame_is_main_frame(frame) || !state_of(page)) return;
  state_of(page)->events_handler.reset();
  glib::Object<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  glib::Object<JSCValue> native(jsc_value_new_object(context.get(), nullptr, nullptr));
  // Both functions receive page as user data, which is how native_post and native_events find the
  // page.
  glib::Object<JSCValue> post(jsc_value_new_function(context.get(), "post", G_CALLBACK(native_post), page, nullptr,
                                                     G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE));
  glib::Object<JSCValue> events(jsc_value_new_function(context.get(), "events", G_CALLBACK(native_events), page,
                                                       nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
  jsc_value_object_define_property_data(native.get(), "post", JSC_VALUE_PROPERTY_CONFIGURABLE, post.get());
  jsc_value_object_define_property_data(native.get(), "events", JSC_VALUE_PROPERTY_CONFIGURABLE, events.get());
  glib::Object<JSCValue> window(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(window.get(), kNativeProperty, JSC_VALUE_PROPERTY_CONFIGURABLE, native.get());
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  // Other message names return FALSE so the page's other handlers can take them.
  if (g_strcmp0(webkit_user_message_get_name(message), kEvent) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // With no handler registered, the event is dropped but still replied to.
  if (PageState* s = state_of(page); s && s->events_handler && parameters) {
    glib::Object<JSCValue> handler = glib::ref(s->events_handler.get());
    drop_result(handler.get(), jsc_value_function_call(handler.get(), G_TYPE_STRING,
                                                       g_variant_get_string(parameters, nullptr), G_TYPE_NONE));
  }
  // The empty reply follows the handler's run, telling the host the page has handled the event.
  webkit_user_message_send_reply(message, webkit_user_message_new(kEvent, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  // Attaches the state before the page's first window-object-cleared, which needs it.
  g_object_set_data_full(G_OBJECT(page), "bare-page-state", new PageState,
                         [](gpointer p) { delete static_cast<PageState*>(p); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  // Connects to the default script world, so __bare lives in the page's own JavaScript world.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
