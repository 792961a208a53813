// The shell's WebKit web-process extension: the page-to-host bridge's end inside the web process.
//
// In every document of a web view's top-level frame it offers the page API script a native
// object (messages.h, kNativeProperty):
//   post(head, body, tail, reply)
//                      sends one call, the text head + body + tail, to the host with the URL of the
//                      document that makes it and gives "", or, when the call does not go, why: the
//                      document is no longer the frame's current one, the call is too large, or too
//                      many calls of the page wait for their answers (calls_in_flight.h).
//                      `reply(ok, text)` runs with the answer. The parts are joined here: the body
//                      (the arguments, often large) is then never copied into a joined string in
//                      the page.
//   events(handler)    `handler(text)` receives each batch of events (bridge_protocol.h).
//   callTextBytes, tooLarge
//                      the longest call text and the refusal of a longer one, so that the script
//                      refuses a text by its length before it is converted to be sent.
// Frames inside the page get nothing; their documents are reported to the host, which decides
// permission requests by them.
#include "platform/glib/owned.h"
#include "platform/webshell/calls_in_flight.h"
#include "platform/webshell/gtk/extension/messages.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

using namespace qv::webshell::gtk::extension;
using qv::webshell::CallsInFlight;
namespace glib = qv::glib;

// The spaces after each call text: with them the host reads the text where it lies
// (bridge::kPadding).
constexpr size_t kPadding = 64;

// What the extension keeps per web page: the event handler of the top-level frame's document, and
// the page's calls on their way (of every document it showed: the host serves them all).
struct PageState {
  glib::Object<JSCValue> events_handler;
  CallsInFlight calls;
  // The page's end of its direct lane from the host, and its watch; asked for (once at a time)
  // by each document that finds none.
  int lane = -1;
  guint lane_watch = 0;
  bool lane_asked = false;

  PageState() = default;
  PageState(const PageState&) = delete;
  PageState& operator=(const PageState&) = delete;
  ~PageState() { close_lane(); }
  void close_lane() {
    if (lane_watch) g_source_remove(std::exchange(lane_watch, 0));
    if (lane >= 0) close(std::exchange(lane, -1));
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
  glib::Object<JSCContext> current(
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
  return current.get() == context;
}

// The page a native function belongs to.
struct PageRef {
  GWeakRef page;

  explicit PageRef(WebKitWebPage* p) { g_weak_ref_init(&page, p); }
  ~PageRef() { g_weak_ref_clear(&page); }
  // The page, while the calling document is its top-level frame's current one.
  glib::Object<WebKitWebPage> for_current_caller() {
    glib::Object<WebKitWebPage> p(static_cast<WebKitWebPage*>(g_weak_ref_get(&page)));
    if (p && state_of(p.get()) && is_current_document(p.get(), jsc_context_get_current())) return p;
    return nullptr;
  }
};

// A call on its way: the answer goes to `reply` only if its document is still current.
struct PendingCall {
  GWeakRef page;
  glib::Object<JSCValue> reply;
  size_t bytes;

  PendingCall(WebKitWebPage* p, JSCValue* r, size_t size) : reply(glib::ref(r)), bytes(size) {
    g_weak_ref_init(&page, p);
  }
  ~PendingCall() { g_weak_ref_clear(&page); }
};

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// After a call into the page: a throwing page handler is the page's own fault; the bridge goes on.
void drop_result(JSCValue* function, JSCValue* result) {
  if (JSCContext* context = jsc_value_get_context(function)) jsc_context_clear_exception(context);
  glib::Object<JSCValue> dropped(result);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  // A dropped call (no reply) ends here with an error: its Promise stays pending.
  glib::Error error;
  glib::Object<WebKitUserMessage> answer(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, glib::out(error)));
  glib::Object<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&call->page)));
  if (!page) return;
  if (PageState* s = state_of(page.get())) s->calls.remove(call->bytes);
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
  if (is_current_document(page.get(), jsc_value_get_context(call->reply.get())) && parameters &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerType))) {
    // Read in place: the answer's text may be large.
    glib::Variant ok(g_variant_get_child_value(parameters, 0));
    glib::Variant text(g_variant_get_child_value(parameters, 1));
    drop_result(call->reply.get(),
                jsc_value_function_call(call->reply.get(), G_TYPE_BOOLEAN, g_variant_get_boolean(ok.get()),
                                        G_TYPE_STRING, g_variant_get_string(text.get(), nullptr), G_TYPE_NONE));
  }
}

// The UTF-8 text of a string value (JavaScriptCore's conversion) and its length.
glib::Chars<> utf8_of(JSCValue* value, size_t& length) {
  glib::Chars<> chars(jsc_value_to_string(value));
  length = chars ? std::strlen(chars.get()) : 0;
  return chars;
}

// post(head, body, tail, reply): see the top of the file. The returned text is JavaScriptCore's to
// free.
char* native_post(JSCValue* head, JSCValue* body, JSCValue* tail, JSCValue* reply, gpointer data) {
  static constexpr char kUnavailable[] = "the Quorvella desktop bridge is not available";
  for (JSCValue* part : {head, body, tail})
    if (!part || !jsc_value_is_string(part)) return g_strdup(kUnavailable);
  if (!reply || !jsc_value_is_function(reply)) return g_strdup(kUnavailable);
  glib::Object<WebKitWebPage> page = static_cast<PageRef*>(data)->for_current_caller();
  if (!page) return g_strdup(kUnavailable);
    // The URL of the frame's document itself, not of its loader: while a navigation commits, the
    // loader already names the next page but the old document may still run (its unload handlers).
    // The DOM binding is the one interface of this web process that reads it from C.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitDOMDocument* dom = webkit_web_page_get_dom_document(page.get());
  glib::Chars<> url(dom ? webkit_dom_document_get_url(dom) : nullptr);
#pragma GCC diagnostic pop
  if (!url) return g_strdup(kUnavailable);
  size_t head_length = 0, body_length = 0, tail_length = 0;
  glib::Chars<> head_chars = utf8_of(head, head_length);
  glib::Chars<> body_chars = utf8_of(body, body_length);
  glib::Chars<> tail_chars = utf8_of(tail, tail_length);
  if (!head_chars || !body_chars || !tail_chars) return g_strdup(kUnavailable);
  const size_t length = head_length + body_length + tail_length;
  PageState* state = state_of(page.get());
  if (std::string refused = state->calls.refusal(length); !refused.empty()) return g_strdup(refused.c_str());
  // The call text is written into the body's own allocation, which the message then takes: the
  // body moves up behind the head, the tail and the padding go after it.
  char* text = static_cast<char*>(g_realloc(body_chars.release(), length + kPadding + 1));
  std::memmove(text + head_length, text, body_length);
  std::memcpy(text, head_chars.get(), head_length);
  std::memcpy(text + head_length + body_length, tail_chars.get(), tail_length);
  std::memset(text + length, ' ', kPadding);
  text[length + kPadding] = '\0';
  // kCallType, built from its parts so that the text goes in without a copy.
  GVariant* call[] = {g_variant_new_string(url.get()), g_variant_new_take_string(text)};
  state->calls.add(length);
  webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(kCall, g_variant_new_tuple(call, 2)),
                                       nullptr, on_answer, new PendingCall(page.get(), reply, length));
  return g_strdup("");
}

// events(handler): see the top of the file.
void native_events(JSCValue* handler, gpointer data) {
  if (!handler || !jsc_value_is_function(handler)) return;
  glib::Object<WebKitWebPage> page = static_cast<PageRef*>(data)->for_current_caller();
  if (page) state_of(page.get())->events_handler = glib::ref(handler);
}

void delete_page_ref(gpointer data) { delete static_cast<PageRef*>(data); }

void define_native(WebKitWebPage* page, JSCContext* context) {
  glib::Object<JSCValue> native(jsc_value_new_object(context, nullptr, nullptr));
  // Each function owns its own reference to the page (a function may outlive the other).
  glib::Object<JSCValue> post(jsc_value_new_function(context, "post", G_CALLBACK(native_post), new PageRef(page),
                                                     delete_page_ref, G_TYPE_STRING, 4, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                                     JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  glib::Object<JSCValue> events(jsc_value_new_function(context, "events", G_CALLBACK(native_events), new PageRef(page),
                                                       delete_page_ref, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
  glib::Object<JSCValue> max_text(jsc_value_new_number(context, double(qv::webshell::limits::kCallTextBytes)));
  glib::Object<JSCValue> too_large(jsc_value_new_string(context, CallsInFlight::too_large().c_str()));
  jsc_value_object_define_property_data(native.get(), "post", JSC_VALUE_PROPERTY_CONFIGURABLE, post.get());
  jsc_value_object_define_property_data(native.get(), "events", JSC_VALUE_PROPERTY_CONFIGURABLE, events.get());
  jsc_value_object_define_property_data(native.get(), "callTextBytes", JSC_VALUE_PROPERTY_CONFIGURABLE, max_text.get());
  jsc_value_object_define_property_data(native.get(), "tooLarge", JSC_VALUE_PROPERTY_CONFIGURABLE, too_large.get());
  glib::Object<JSCValue> window(jsc_context_get_global_object(context));
  jsc_value_object_define_property_data(window.get(), kNativeProperty, JSC_VALUE_PROPERTY_CONFIGURABLE, native.get());
}

// Hands one events text to the handler of the page's current document, if it has one.
void deliver_events(WebKitWebPage* page, const char* text) {
  PageState* s = state_of(page);
  if (!s || !s->events_handler || !is_current_document(page, jsc_value_get_context(s->events_handler.get()))) return;
  // Held here: a listener may subscribe anew, which replaces the handler while it runs.
  glib::Object<JSCValue> handler = glib::ref(s->events_handler.get());
  drop_result(handler.get(), jsc_value_function_call(handler.get(), G_TYPE_STRING, text, G_TYPE_NONE));
}

// The direct lane has records (states, each an events text) or has closed. Every record that
// waits is delivered, in order; a longer one than the host sends is no record of its.
gboolean on_lane_readable(gint fd, GIOCondition, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  static char record[kDirectLaneRecordBytes + 1];
  for (;;) {
    const ssize_t n = recv(fd, record, kDirectLaneRecordBytes, MSG_DONTWAIT | MSG_TRUNC);
    if (n > 0) {
      if (size_t(n) > kDirectLaneRecordBytes) continue;
      record[n] = '\0';
      deliver_events(page, record);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    break;  // the host closed it (0) or it failed
  }
  // The next document asks for a new one; until then states come the main way.
  if (PageState* s = state_of(page)) {
    s->lane_watch = 0;  // ends with this return
    s->close_lane();
  }
  return G_SOURCE_REMOVE;
}

void on_lane(GObject* source, GAsyncResult* result, gpointer) {
  auto* page = WEBKIT_WEB_PAGE(source);
  glib::Error error;
  glib::Object<WebKitUserMessage> reply(webkit_web_page_send_message_to_view_finish(page, result, glib::out(error)));
  PageState* s = state_of(page);
  if (!s) return;
  s->lane_asked = false;
  // A reply without an fd: the host has no lane for the page, whose states come the main way.
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply.get()) : nullptr;
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return;
  glib::Chars<gint> taken(g_unix_fd_list_steal_fds(fds, nullptr));
  s->close_lane();
  s->lane = taken.get()[0];
  // The page is alive while its state is: the state removes the watch as it goes.
  s->lane_watch = g_unix_fd_add_full(G_PRIORITY_HIGH, s->lane, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     on_lane_readable, page, nullptr);
}

void ask_for_lane(WebKitWebPage* page, PageState& s) {
  if (s.lane >= 0 || s.lane_asked) return;
  s.lane_asked = true;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kDirectLane, nullptr), nullptr, on_lane, nullptr);
}

// A frame inside a page, watched so that the host learns when it goes.
struct FrameWatch {
  GWeakRef page;
  guint64 frame_id;
};

void on_frame_gone(gpointer data, GObject*) {
  std::unique_ptr<FrameWatch> watch(static_cast<FrameWatch*>(data));
  if (glib::Object<WebKitWebPage> page{static_cast<WebKitWebPage*>(g_weak_ref_get(&watch->page))})
    send_to_view(page.get(), kFrameGone, g_variant_new(kFrameGoneType, watch->frame_id));
  g_weak_ref_clear(&watch->page);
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
    send_to_view(page, kFrame, g_variant_new(kFrameType, guint64(webkit_frame_get_id(frame)), uri ? uri : ""));
    return;
  }
  // A new document in the top-level frame: the old one's handler ends here.
  s->events_handler.reset();
  send_to_view(page, kDocument, g_variant_new(kDocumentType, uri ? uri : ""));
  // Before any call of the document's: the host has the lane open by the time the page listens.
  ask_for_lane(page, *s);
  glib::Object<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  define_native(page, context.get());
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kEvents) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kEventsType)))
    deliver_events(page, g_variant_get_string(parameters, nullptr));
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
