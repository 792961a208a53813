// The backend's web views and the page bridge: each window's view made in the one web process,
// pages that wait for the leading window's, calls from the page answered through their own
// message, events sent to the page a run at a time, permission requests, and the pages loaded
// again after the web process went.
#include "platform/glib/owned.h"
#include "platform/webshell/bridge_protocol.h"
#include "platform/webshell/gtk/extension/messages.h"
#include "platform/webshell/gtk/gtk_backend_impl.h"
#include "platform/webshell/gtk/permissions.h"

#include <gio/gunixfdlist.h>

namespace qv::webshell::gtk {
namespace {

namespace message = extension;

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Answers one page call through the message that brought it; the extension hands the answer to
// the calling document only while it is still the frame's current one.
class MessageReply final : public ReplyChannel {
 public:
  MessageReply(std::shared_ptr<MainQueue> queue, WebKitUserMessage* message)
      : queue_(std::move(queue)), message_(glib::ref(message)) {}
  ~MessageReply() override {
    // Unanswered, the page's call fails quietly in the web process when the message goes; the
    // message is the main thread's to release.
    if (!queue_->is_main_thread()) queue_->post([m = std::make_shared<Message>(std::move(message_))] {});
  }

  void reply(Result<std::string> answer) override {
    auto send = [m = message_.get(), a = bridge::answer_of(answer)] {
      webkit_user_message_send_reply(
          m, webkit_user_message_new(message::kAnswer, g_variant_new(message::kAnswerType, a.ok, a.text.c_str())));
    };
    if (queue_->is_main_thread()) {
      send();
    } else {
      queue_->post([send, m = std::make_shared<Message>(glib::ref(message_.get()))] { send(); });
    }
  }

 private:
  using Message = glib::Object<WebKitUserMessage>;
  std::shared_ptr<MainQueue> queue_;
  Message message_;
};

class NativeView final : public NativeWebView {
 public:
  explicit NativeView(WindowState& st) : st_(st) {}
  Result<> add_permission_requested(PermissionHandler handler) override {
    if (!handler) return std::unexpected("no permission handler given");
    st_.permission_handlers.push_back(std::move(handler));
    return {};
  }
  void* raw() const override { return st_.view; }

 private:
  WindowState& st_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Making the view and loading its page

bool GtkBackend::make_view(WindowState& st) {
  // The page API scripts, at document start, in the top frame; they reach the host only through the
  // web-process extension (no script message handler: nothing a frame could post to).
  st.content.reset(webkit_user_content_manager_new());
  for (const std::string& text : host_->page_scripts()) {
    const glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(st.content.get(), script.get());
  }

  const WindowOptions& o = st.options;
  const glib::Object<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), o.devtools);
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  webkit_settings_set_enable_mediasource(settings.get(), TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings.get(), options_.mock_capture_devices);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // Every window's page runs in the one web process of the windows already open (a related view):
  // one process for the service, not one per window. The first window starts it.
  WebKitWebView* related = nullptr;
  for (const auto& [other, window] : windows_) {
    if (window->view) {
      related = window->view;
      break;
    }
  }
  st.view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", st.content.get(),
                             "settings", settings.get(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                             st.content.get(), "settings", settings.get(), nullptr));
  return related != nullptr;
}

void GtkBackend::watch_page(WindowState& st) {
  gpointer data = &st;
  g_signal_connect(st.view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), data);
  g_signal_connect(st.view, "notify::uri", G_CALLBACK(&GtkBackend::on_uri_changed), data);
  g_signal_connect(st.view, "permission-request", G_CALLBACK(&GtkBackend::on_permission), data);
  g_signal_connect(st.view, "user-message-received", G_CALLBACK(&GtkBackend::on_user_message), data);
  g_signal_connect(st.view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_gone), data);
  // A window with a taskbar button shows the failure page while its page does not load; popups
  // retry unseen. Once any page of the network loads, every failing window tries again.
  auto page_up = [this] {
    for (const auto& [other, window] : windows_) window->recovery->try_now();
  };
  st.recovery = std::make_unique<WindowRecovery>(st.view, !st.options.skip_taskbar, *host_, std::move(page_up));
}

void GtkBackend::load_first_page(WindowState& st, bool related) {
  const WindowOptions& o = st.options;
  const std::string url = o.url.empty() ? "about:blank" : o.url;
  // A hidden window's page waits while the leading window's page loads: they share the web
  // process, and the page on screen comes first. It loads once that page is up, or when shown.
  if (!related) leading_ = st.label;
  if (!o.visible && !leading_.empty() && leading_ != st.label) {
    st.deferred_url = url;
  } else {
    webkit_web_view_load_uri(st.view, url.c_str());
  }
  gtk_widget_show(GTK_WIDGET(st.view));
}

void GtkBackend::load_deferred(WindowState& st) {
  if (st.deferred_url.empty()) return;
  webkit_web_view_load_uri(st.view, std::exchange(st.deferred_url, {}).c_str());
}

void GtkBackend::load_deferred_pages() {
  leading_.clear();
  for (const auto& [label, st] : windows_) load_deferred(*st);
}

void GtkBackend::reload_pages() {
  // A shown window leads, the first by label ("main" before the popups) when several are.
  WindowState* lead = nullptr;
  for (const auto& [label, st] : windows_) {
    if (st->deferred_url.empty()) continue;
    if (!lead || (gtk_widget_get_visible(st->window) && !gtk_widget_get_visible(lead->window))) lead = st.get();
  }
  if (!lead) return;
  leading_ = lead->label;
  load_deferred(*lead);
}

// ---------------------------------------------------------------------------------------
// What the program asks of a page

Result<> GtkBackend::eval_script(const std::string& label, const std::string& script) {
  return act(label, [&](WindowState& st) {
    if (st.first_page_committed && !is_load_failure_page(st.committed_uri))
      evaluate(st.view, script);
    else
      st.scripts_before_first_page.push_back(script);
  });
}

Result<> GtkBackend::navigate(const std::string& label, const std::string& url) {
  return act(label, [&](WindowState& st) {
    st.deferred_url.clear();
    if (!st.recovery->keep_navigation(url)) webkit_web_view_load_uri(st.view, url.c_str());
  });
}

Result<> GtkBackend::with_native_webview(const std::string& label, const std::function<void(NativeWebView&)>& fn) {
  return act(label, [&](WindowState& st) {
    NativeView native(st);
    fn(native);
  });
}

Result<std::string> GtkBackend::url(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<std::string> {
    if (!st.deferred_url.empty()) return st.deferred_url;  // the page it is about to load
    const char* u = webkit_web_view_get_uri(st.view);
    return std::string(u ? u : "");
  });
}

Result<> GtkBackend::page_events_waiting(const std::string& label) { return act(label, send_events); }

// ---------------------------------------------------------------------------------------
// Events to the page: sent as soon as nothing is in flight to it; what arrives meanwhile goes as one
// message once the page has had the ones before (the extension replies after its listeners ran).

namespace {
struct EventsRef {
  std::weak_ptr<WindowState> window;
};
}  // namespace

void GtkBackend::send_events(WindowState& st) {
  if (st.sending || !st.view) return;
  auto batch = st.backend->host_->take_page_events(st.label);
  if (!batch) return;
  auto it = st.backend->windows_.find(st.label);
  if (it == st.backend->windows_.end()) return;
  // The text goes into the message as it is, with the string's own terminating NUL; the message
  // holds it until WebKit has copied it out.
  auto* held = new std::shared_ptr<const std::string>(std::move(batch));
  GVariant* text = g_variant_new_from_data(
      G_VARIANT_TYPE(message::kEventsType), (*held)->c_str(), (*held)->size() + 1, TRUE,
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, held);
  st.sending = true;
  webkit_web_view_send_message_to_page(st.view, webkit_user_message_new(message::kEvents, text), nullptr,
                                       &GtkBackend::on_events_sent, new EventsRef{it->second});
}

void GtkBackend::on_events_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EventsRef> ref(static_cast<EventsRef*>(data));
  glib::Error error;
  // A page without listeners or a web process that went away: the next events still go.
  glib::Object<WebKitUserMessage> reply(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, glib::out(error)));
  auto st = ref->window.lock();
  if (!st || !st->view) return;
  st->sending = false;
  send_events(*st);
}

// ---------------------------------------------------------------------------------------
// The view's signals

gboolean GtkBackend::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto is = [&](const char* expected, const char* type) {
    return g_strcmp0(name, expected) == 0 && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
  };
  if (is(message::kDocument, message::kDocumentType)) {
    st->frames.clear();
    return TRUE;
  }
  if (is(message::kFrame, message::kFrameType)) {
    glib::Variant id(g_variant_get_child_value(parameters, 0));
    glib::Variant uri(g_variant_get_child_value(parameters, 1));
    st->frames[g_variant_get_uint64(id.get())] = g_variant_get_string(uri.get(), nullptr);
    return TRUE;
  }
  if (is(message::kFrameGone, message::kFrameGoneType)) {
    st->frames.erase(g_variant_get_uint64(parameters));
    return TRUE;
  }
  if (g_strcmp0(name, message::kDirectLane) == 0) {
    // Without a lane (no socket to be had) the page's states take the main path: the reply has
    // no fd. The list takes the page's end over.
    auto end = st->backend->lanes_.open(st->label);
    glib::Object<GUnixFDList> fds(end ? g_unix_fd_list_new_from_array(&*end, 1) : nullptr);
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new_with_fd_list(message::kDirectLane, nullptr, fds.get()));
    return TRUE;
  }
  if (!is(message::kCall, message::kCallType)) return FALSE;
  GtkBackend* self = st->backend;
  if (!self->windows_.contains(st->label)) return TRUE;
  glib::Variant document_uri(g_variant_get_child_value(parameters, 0));
  // The call's text is read where it lies in the message; an emit's payload keeps pointing into it.
  // Its serialised bytes are the text and a NUL: taken as they are, since the reader checks the
  // text's UTF-8 itself (g_variant_get_string would check it once more).
  auto text = std::make_shared<glib::Variant>(g_variant_get_child_value(parameters, 1));
  const auto* chars = static_cast<const char*>(g_variant_get_data(text->get()));
  const gsize size = g_variant_get_size(text->get());
  if (!chars || size == 0 || chars[size - 1] != '\0') return TRUE;
  auto parsed = bridge::read_message(std::string_view(chars, size - 1), text);
  // No id or command: nobody to answer. Left unanswered, the call ends with the message.
  if (!parsed) return TRUE;
  PageCall call = bridge::page_call_of(std::move(*parsed));
  call.window_label = st->label;
  call.webview_label = st->label;
  // The document that made the call, as the web process knew it then; never the window's URL now.
  call.page_url = g_variant_get_string(document_uri.get(), nullptr);
  call.channel = std::make_shared<MessageReply>(self->queue_, message);
  self->host_->on_page_call(std::move(call));
  return TRUE;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    st->committed_uri = uri ? uri : "";
    // The new document has no listeners yet: the core drops what waited for the old one.
    st->backend->host_->on_page_reset(st->label);
    if (!is_load_failure_page(st->committed_uri)) {
      st->first_page_committed = true;
      for (const std::string& script : std::exchange(st->scripts_before_first_page, {})) evaluate(view, script);
    }
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    st->committed_uri = uri ? uri : "";
    if (st->label == st->backend->leading_) st->backend->load_deferred_pages();
  }
}

void GtkBackend::on_uri_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  auto* view = WEBKIT_WEB_VIEW(object);
  // Same-document navigations (history.pushState) keep the document: follow them. While a load
  // is under way the URI may already name a document that has not committed.
  if (webkit_web_view_is_loading(view)) return;
  const char* uri = webkit_web_view_get_uri(view);
  st->committed_uri = uri ? uri : "";
}

gboolean GtkBackend::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  // WebKit does not tell which frame asks: while a frame of another origin is in the page, the
  // request is taken as that frame's.
  return decide_permission(request, requesting_uri(st->committed_uri, st->frames), st->permission_handlers) ? TRUE
                                                                                                            : FALSE;
}

gboolean GtkBackend::on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  // The web process of every window crashed or was killed, and each view is told on its own, in
  // no set order. Once all are: one window's page is loaded again, and the others' when it is up,
  // so they share a process again (WebKit starts a process of its own for each page that reloads
  // at once) rather than leave a window dead.
  auto* st = static_cast<WindowState*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (st->deferred_url.empty() && uri && *uri) st->deferred_url = uri;
  GtkBackend* self = st->backend;
  // States go the main way until the new process's page asks for a lane of its own.
  self->lanes_.close(st->label);
  if (!self->reload_idle_) {
    self->reload_idle_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer backend) {
          auto* me = static_cast<GtkBackend*>(backend);
          me->reload_idle_ = 0;
          me->reload_pages();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }
  return TRUE;
}

}  // namespace qv::webshell::gtk
