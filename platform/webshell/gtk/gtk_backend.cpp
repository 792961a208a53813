#include "platform/webshell/gtk/gtk_backend.h"

#include "platform/components/launcher_entry.h"
#include "platform/glib/owned.h"
#include "platform/webshell/bridge_protocol.h"
#include "platform/webshell/gtk/extension/messages.h"
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/load_recovery.h"
#include "platform/webshell/gtk/main_queue.h"
#include "platform/webshell/gtk/permissions.h"
#include "platform/webshell/gtk/tray.h"
#include "platform/webshell/gtk/web_extension_install.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <initializer_list>
#include <map>

namespace qv::webshell::gtk {
namespace {

namespace message = extension;
class GtkBackend;

// One window: its GTK window, its web view and what the backend tracks about them.
struct WindowState {
  GtkBackend* backend = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;  // the window's child: a page's menu bar, if any, above the web view
  GtkWidget* menu_bar = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // own reference
  bool above = false;
  GdkWindowState state = GdkWindowState(0);
  // The URL of the document that has committed (the page a permission request comes from unless
  // a frame inside it says otherwise). Page calls carry their own document's URL instead.
  std::string committed_uri;
  // The documents of the frames inside the page, by frame id, as the web-process extension
  // reports them.
  std::map<uint64_t, std::string> frames;
  // Scripts asked for before the first page committed: evaluated then, in the page they were
  // meant for, rather than in the blank document that is about to be replaced (nor in the
  // shell's failure page, shown while the page does not load).
  bool first_page_committed = false;
  std::vector<std::string> scripts_before_first_page;
  // The last button press inside the window, for start_dragging.
  bool button_down = false;
  guint button = 0;
  int root_x = 0, root_y = 0;
  guint32 press_time = 0;
  std::vector<PermissionHandler> permission_handlers;
  // Events in flight to the page: the next ones (BackendHost::take_page_events) go once the page has
  // had these.
  bool sending = false;
  std::optional<RgbaImage> overlay;
  std::unique_ptr<WindowRecovery> recovery;
  // A page waiting for the leading window's page to load (see GtkBackend::leading_).
  std::string deferred_url;
  PhysicalPosition last_position;
  PhysicalSize last_size;
  bool have_geometry = false;
  bool watches_root = false;  // a notification follows the stacking of the desktop's windows
};

// Whether `button` is down now, as the X server sees it (not as queued events say).
bool button_held(GtkWidget* widget, guint button) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gw || !pointer || button < 1 || button > 5) return false;
  GdkModifierType mask = GdkModifierType(0);
  gdk_device_get_state(pointer, gw, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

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

// The window with its frame, in physical pixels; before it is mapped, as GTK will ask for it.
PhysicalRect outer_rect(WindowState& st) {
  const int s = gtk_widget_get_scale_factor(st.window);
  GdkRectangle r{};
  GdkWindow* gw = gtk_widget_get_window(st.window);
  if (gw && gtk_widget_get_mapped(st.window)) {
    gdk_window_get_frame_extents(gw, &r);
  } else {
    gtk_window_get_position(GTK_WINDOW(st.window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(st.window), &r.width, &r.height);
  }
  return {{r.x * s, r.y * s}, {uint32_t(r.width * s), uint32_t(r.height * s)}};
}

std::optional<Monitor> monitor_of(GdkMonitor* m) {
  if (!m) return std::nullopt;
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "", {g.x * s, g.y * s}, {uint32_t(g.width * s), uint32_t(g.height * s)}, double(s)};
}

GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return nullptr;
  if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return m;
  return gdk_display_get_n_monitors(d) > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(BackendOptions options) : queue_(std::make_shared<MainQueue>()), options_(options) {}
  ~GtkBackend() override {
    queue_->close();
    tray_.reset();
    while (!windows_.empty()) (void)destroy_window(windows_.begin()->first, false);
    if (context_) g_object_unref(context_);
    for (guint source : quit_signals_) g_source_remove(source);
    if (reload_idle_) g_source_remove(reload_idle_);
    extension_.remove();
  }

  // ---- loop ----

  Result<> init(BackendHost& host) override {
    host_ = &host;
    queue_->set_main_thread();
    // X11 only, XWayland in a Wayland session: window positions, keep-above, _NET_WM_ICON and the
    // urgency hint do nothing under GDK's Wayland backend.
    gdk_set_allowed_backends("x11");
    // Every window's class (WM_CLASS) is the application identifier, as the launcher entry's
    // StartupWMClass says: docks match the windows to the launcher by it. The class is set once
    // GTK has started (its start derives one from the program name), before any window exists.
    const std::string identifier(host.identifier());
    if (!identifier.empty()) g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr))
      return std::unexpected("cannot open the display (GTK could not be initialised; is DISPLAY set?)");
    if (!identifier.empty()) gdk_set_program_class(identifier.c_str());
    // A termination signal ends the program as its own quit does (the components' clean-up, the
    // loop's end, the temporary folder removed), not half-way. The handlers are GLib's: the
    // signal only wakes the loop, which does the rest.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      quit_signals_.push_back(g_unix_signal_add(signal, &on_quit_signal, this));
    auto installed = install_web_extension(web_extension_bytes());
    if (!installed) return std::unexpected("cannot install the web-process extension: " + installed.error());
    extension_ = std::move(*installed);
    context_ = webkit_web_context_new();
    // Before the first web view, so every web process loads it.
    webkit_web_context_set_web_extensions_directory(context_, extension_.directory().c_str());
    webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), &GtkBackend::on_app_scheme, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    tray_ = std::make_unique<TrayAndMenus>(host);
    return {};
  }

  int run_loop(std::function<void()> on_ready) override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    queue_->post(std::move(on_ready), /*first=*/true);
    if (!exit_requested_) g_main_loop_run(loop_);
    // Whatever was posted after the end is run now, so no caller waits for ever.
    queue_->close();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    // The process ends next without tearing the backend down: what it made goes now. The web
    // processes have the extension loaded already; no new one starts.
    extension_.remove();
    return exit_code_;
  }

  void request_exit(int code) override {
    exit_code_ = code;
    exit_requested_ = true;
    queue_->post([this] {
      if (loop_) g_main_loop_quit(loop_);
    });
  }

  bool post(std::function<void()> fn) override { return queue_->post(std::move(fn)); }
  bool post_urgent(std::function<void()> fn) override { return queue_->post_urgent(std::move(fn)); }
  bool is_main_thread() const override { return queue_->is_main_thread(); }

  // ---- windows ----

  Result<> create_window(const std::string& label, const WindowOptions& o) override;
  Result<> destroy_window(const std::string& label) override { return destroy_window(label, true); }

  Result<> show(const std::string& label) override {
    return act(label, [this](WindowState& st) {
      // A window made without the focus is shown without it too (see on_map).
      if (!st.options.focused && !gtk_widget_get_visible(st.window))
        gtk_window_set_accept_focus(GTK_WINDOW(st.window), FALSE);
      load_deferred(st);  // shown, it waits no longer
      gtk_widget_show(st.window);
      if (st.options.no_activate) {
        if (st.above) keep_above(st);
      } else if (st.options.focused && st.options.focusable) {
        gtk_window_present(GTK_WINDOW(st.window));
      }
    });
  }
  Result<> hide(const std::string& label) override {
    return act(label, [](WindowState& st) { gtk_widget_hide(st.window); });
  }
  Result<> minimize(const std::string& label) override { return act_window(label, gtk_window_iconify); }
  Result<> unminimize(const std::string& label) override { return act_window(label, gtk_window_deiconify); }
  Result<> maximize(const std::string& label) override { return act_window(label, gtk_window_maximize); }
  Result<> unmaximize(const std::string& label) override { return act_window(label, gtk_window_unmaximize); }
  Result<> set_focus(const std::string& label) override {
    return act(label, [](WindowState& st) {
      // A notification never takes the focus; presenting it would hand it the keyboard.
      if (!st.options.no_activate) gtk_window_present(GTK_WINDOW(st.window));
    });
  }
  Result<> set_title(const std::string& label, const std::string& title) override {
    return act(label, [&](WindowState& st) { gtk_window_set_title(GTK_WINDOW(st.window), title.c_str()); });
  }
  Result<> set_position(const std::string& label, PhysicalPosition p) override {
    return act(label, [&](WindowState& st) {
      const int s = gtk_widget_get_scale_factor(st.window);
      gtk_window_move(GTK_WINDOW(st.window), p.x / s, p.y / s);
    });
  }
  Result<> set_always_on_top(const std::string& label, bool on_top) override {
    return act(label, [&](WindowState& st) {
      st.above = on_top;
      gtk_window_set_keep_above(GTK_WINDOW(st.window), on_top);
      if (st.options.no_activate && on_top) keep_above(st);
    });
  }
  Result<> set_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon,
                            std::optional<uint32_t> count) override {
    return with(label, [&](WindowState& st) -> Result<> {
      if (icon && (icon->width != 32 || icon->height != 32))
        return std::unexpected("overlay icon must be 32 x 32 pixels, not " + std::to_string(icon->width) + " x " +
                               std::to_string(icon->height));
      if (auto set = apply_icon(st, icon ? &*icon : nullptr); !set) return set;
      st.overlay = icon;
      // Docks that show the launcher's icon in place of the window's draw this count on it. Best
      // effort: the window's own icon already carries the badge.
      (void)launcher().set_count(icon ? count : std::nullopt);
      return {};
    });
  }
  Result<> request_user_attention(const std::string& label, std::optional<UserAttention> kind) override {
    return act(label, [&](WindowState& st) {
      // Set even while focused: the hint is cleared when the window next gains the focus.
      gtk_window_set_urgency_hint(GTK_WINDOW(st.window), kind.has_value());
      (void)launcher().set_urgent(kind.has_value());
    });
  }
  Result<> request_close(const std::string& label) override {
    if (!windows_.contains(label)) return std::unexpected(window_not_found(label));
    auto cancelled = std::make_shared<bool>(false);
    host_->on_window_event(label, WindowEvent(WindowEvent::Kind::CloseRequested, cancelled));
    if (*cancelled || !windows_.contains(label)) return {};
    return destroy_window(label, true);
  }
  Result<> start_dragging(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<> {
      // The button must still be held: asked after its release, the window manager would start
      // a move that follows the pointer until the next click.
      if (!st.button_down || !button_held(st.window, st.button))
        return std::unexpected("cannot start dragging: no mouse button is pressed in the window");
      gtk_window_begin_move_drag(GTK_WINDOW(st.window), gint(st.button), st.root_x, st.root_y, st.press_time);
      st.button_down = false;
      return {};
    });
  }
  Result<> eval_script(const std::string& label, const std::string& script) override {
    return act(label, [&](WindowState& st) {
      if (st.first_page_committed && !is_load_failure_page(st.committed_uri))
        evaluate(st.view, script);
      else
        st.scripts_before_first_page.push_back(script);
    });
  }
  Result<> navigate(const std::string& label, const std::string& url) override {
    return act(label, [&](WindowState& st) {
      st.deferred_url.clear();
      if (!st.recovery->keep_navigation(url)) webkit_web_view_load_uri(st.view, url.c_str());
    });
  }
  Result<> with_native_webview(const std::string& label, const std::function<void(NativeWebView&)>& fn) override {
    return act(label, [&](WindowState& st) {
      NativeView native(st);
      fn(native);
    });
  }

  // ---- queries ----

  Result<PhysicalPosition> inner_position(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<PhysicalPosition> {
      const int s = gtk_widget_get_scale_factor(st.window);
      GdkWindow* gw = gtk_widget_get_window(st.window);
      int x = 0, y = 0;
      if (gw && gtk_widget_get_mapped(st.window))
        gdk_window_get_origin(gw, &x, &y);
      else
        gtk_window_get_position(GTK_WINDOW(st.window), &x, &y);
      return PhysicalPosition{x * s, y * s};
    });
  }
  Result<PhysicalPosition> outer_position(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<PhysicalPosition> { return outer_rect(st).position; });
  }
  Result<PhysicalSize> inner_size(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<PhysicalSize> {
      const int s = gtk_widget_get_scale_factor(st.window);
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(st.window), &w, &h);
      return PhysicalSize{uint32_t(w * s), uint32_t(h * s)};
    });
  }
  Result<PhysicalSize> outer_size(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<PhysicalSize> { return outer_rect(st).size; });
  }
  Result<double> scale_factor(const std::string& label) override {
    return with(label,
                [](WindowState& st) -> Result<double> { return double(gtk_widget_get_scale_factor(st.window)); });
  }
  Result<std::string> title(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<std::string> {
      const char* t = gtk_window_get_title(GTK_WINDOW(st.window));
      return std::string(t ? t : "");
    });
  }
  Result<std::string> url(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<std::string> {
      if (!st.deferred_url.empty()) return st.deferred_url;  // the page it is about to load
      const char* u = webkit_web_view_get_uri(st.view);
      return std::string(u ? u : "");
    });
  }
  Result<bool> query(const std::string& label, WindowQuery q) override {
    return with(label, [q](WindowState& st) -> Result<bool> {
      GtkWindow* w = GTK_WINDOW(st.window);
      switch (q) {
        case WindowQuery::IsAlwaysOnTop: return st.above;
        case WindowQuery::IsClosable: return bool(gtk_window_get_deletable(w));
        case WindowQuery::IsDecorated: return bool(gtk_window_get_decorated(w));
        case WindowQuery::IsEnabled: return bool(gtk_widget_get_sensitive(st.window));
        case WindowQuery::IsFocused: return bool(gtk_window_is_active(w));
        case WindowQuery::IsFullscreen: return (st.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        case WindowQuery::IsMaximizable: return st.options.maximizable;
        case WindowQuery::IsMaximized: return (st.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        case WindowQuery::IsMinimizable: return st.options.minimizable;
        case WindowQuery::IsMinimized: return (st.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        case WindowQuery::IsResizable: return bool(gtk_window_get_resizable(w));
        case WindowQuery::IsVisible: return bool(gtk_widget_get_visible(st.window));
      }
      return std::unexpected(std::string("unknown window query"));
    });
  }
  Result<Theme> theme(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<Theme> {
      if (st.options.theme) return *st.options.theme;
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return dark ? Theme::Dark : Theme::Light;
    });
  }
  Result<std::optional<Monitor>> current_monitor(const std::string& label) override {
    return with(label, [](WindowState& st) -> Result<std::optional<Monitor>> {
      GdkWindow* gw = gtk_widget_get_window(st.window);
      if (gw) return monitor_of(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw));
      return monitor_of(primary_gdk_monitor());
    });
  }

  Result<std::optional<Monitor>> primary_monitor() override { return monitor_of(primary_gdk_monitor()); }
  std::vector<Monitor> available_monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      if (auto m = monitor_of(gdk_display_get_monitor(d, i))) out.push_back(*m);
    return out;
  }
  Result<PhysicalPosition> cursor_position() override {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return PhysicalPosition{x * s, y * s};
  }

  // ---- events to pages ----

  Result<> page_events_waiting(const std::string& label) override { return act(label, send_events); }

  // ---- tray and menus ----

  Result<> create_menu(uint64_t handle, const std::string& id,
                       const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) override {
    return tray_->create_menu(handle, id, items);
  }
  Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec) override {
    return tray_->create_tray_icon(tray_id, spec, host_->default_window_icon());
  }

  Result<> popup_page_menu(const std::string& label, const PageMenu& menu, std::optional<LogicalPosition> at) override {
    return with(label, [&](WindowState& st) -> Result<> {
      std::optional<PhysicalPosition> where;
      if (at) {
        // From the web view's top-left, in screen pixels.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(st.view));
        if (!gw) return std::unexpected("window \"" + label + "\" is not shown");
        int x = 0, y = 0;
        gdk_window_get_origin(gw, &x, &y);
        const int s = gtk_widget_get_scale_factor(st.window);
        where = PhysicalPosition{int32_t((x + at->x) * s), int32_t((y + at->y) * s)};
      }
      return tray_->popup_page_menu(menu, label, where);
    });
  }
  Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) override {
    return with(label, [&](WindowState& st) -> Result<> {
      GtkWidget* bar = nullptr;
      if (menu) {
        auto made = tray_->build_page_menu(*menu, label, /*bar=*/true);
        if (!made) return std::unexpected(made.error());
        bar = *made;
      }
      if (st.menu_bar) gtk_widget_destroy(st.menu_bar);
      st.menu_bar = bar;
      if (bar) {
        gtk_box_pack_start(GTK_BOX(st.box), bar, FALSE, FALSE, 0);
        gtk_widget_show_all(bar);
      }
      return {};
    });
  }
  Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec) override {
    return tray_->set_page_tray(tray_id, spec, host_->default_window_icon());
  }
  Result<> remove_page_tray(const std::string& tray_id) override { return tray_->remove_tray(tray_id); }

 private:
  Result<> act_window(const std::string& label, void (*fn)(GtkWindow*)) {
    return act(label, [fn](WindowState& st) { fn(GTK_WINDOW(st.window)); });
  }

  // Runs a window operation that cannot fail once the window is found.
  template <class F>
  Result<> act(const std::string& label, F&& fn) {
    return with(label, [&](WindowState& st) {
      fn(st);
      return Result<>{};
    });
  }

  template <class F>
  auto with(const std::string& label, F&& fn) -> std::invoke_result_t<F, WindowState&> {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(window_not_found(label));
    return fn(*it->second);
  }

  Result<> destroy_window(const std::string& label, bool report);
  // Forgets the window; its widget is destroyed too unless it is already going.
  void end_window(std::shared_ptr<WindowState> st, bool destroy_widget, bool report);
  void load_deferred(WindowState& st);
  void load_deferred_pages();
  void reload_pages();
  Result<> apply_icon(WindowState& st, const RgbaImage* badge);
  components::LauncherBadge& launcher() {
    if (!launcher_)
      launcher_ = std::make_unique<components::LauncherBadge>(components::launcher_desktop_id(host_->identifier()));
    return *launcher_;
  }
  static void send_events(WindowState& st);
  static void on_events_sent(GObject* source, GAsyncResult* result, gpointer data);
  void connect_signals(WindowState& st);
  std::optional<Asset> failure_page(WebKitWebView* view) const;

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer data);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* ev, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data);
  static void on_realize(GtkWidget*, gpointer data);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data);
  static GdkFilterReturn on_own_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static void on_destroyed(GtkWidget*, gpointer data);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static void keep_above(WindowState& st);
  static gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  static gboolean on_quit_signal(gpointer data);

  BackendHost* host_ = nullptr;
  std::shared_ptr<MainQueue> queue_;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  BackendOptions options_;
  InstalledExtension extension_;
  std::vector<guint> quit_signals_;
  // The window whose page the others' wait for: the first window at start, whose page starts the
  // web process and is on screen, and after the web process ended the window reloaded first, so
  // that the others join the new process rather than each start one. Empty: nobody waits.
  std::string leading_;
  guint reload_idle_ = 0;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;
  std::unique_ptr<TrayAndMenus> tray_;
  std::unique_ptr<components::LauncherBadge> launcher_;  // made at its first use
};

// ---------------------------------------------------------------------------------------
// Window creation

Result<> GtkBackend::create_window(const std::string& label, const WindowOptions& o) {
  if (windows_.contains(label)) return std::unexpected("a window with label \"" + label + "\" already exists");
  if (o.inner_size.width <= 0 || o.inner_size.height <= 0)
    return std::unexpected("window \"" + label + "\": the inner size must be positive");
  auto st = std::make_shared<WindowState>();
  st->backend = this;
  st->label = label;
  st->options = o;
  st->above = o.always_on_top;

  // The page API scripts, at document start, in the top frame; they reach the host only through the
  // web-process extension (no script message handler: nothing a frame could post to).
  st->content = webkit_user_content_manager_new();
  for (const std::string& text : host_->page_scripts()) {
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(st->content, script);
    webkit_user_script_unref(script);
  }

  // Before the window and its view exist, so their style is worked out once: a change of the
  // preference restyles the application. Set only when it changes anything.
  if (o.theme == Theme::Dark) {
    GtkSettings* gtk_settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark) g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, o.devtools);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, options_.mock_capture_devices);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Every window's page runs in the one web process of the windows already open (a related view):
  // one process for the service, not one per window. The first window starts it.
  WebKitWebView* related = nullptr;
  for (const auto& [other, window] : windows_) {
    if (window->view) {
      related = window->view;
      break;
    }
  }
  st->view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             st->content, "settings", settings, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             st->content, "settings", settings, nullptr));
  g_object_unref(settings);

  // A notification is override-redirect: no window manager or compositor frames, places or focuses
  // it (sway, for one, would centre and focus a managed one whatever its hints say).
  GtkWidget* win = gtk_window_new(o.no_activate ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  st->window = win;
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, o.title.c_str());
  const int width = int(o.inner_size.width + 0.5), height = int(o.inner_size.height + 0.5);
  if (o.resizable) {
    gtk_window_set_default_size(w, width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(st->view), width, height);
    gtk_window_set_resizable(w, FALSE);
  }
  if (o.min_inner_size || o.max_inner_size) {
    GdkGeometry g{};
    int hints = 0;
    if (o.min_inner_size) {
      g.min_width = int(o.min_inner_size->width + 0.5);
      g.min_height = int(o.min_inner_size->height + 0.5);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_inner_size) {
      g.max_width = int(o.max_inner_size->width + 0.5);
      g.max_height = int(o.max_inner_size->height + 0.5);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w, nullptr, &g, GdkWindowHints(hints));
  }
  if (o.position)
    gtk_window_move(w, int(o.position->x), int(o.position->y));
  else if (o.centered)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(w, o.decorations);
  gtk_window_set_deletable(w, o.closable);
  gtk_window_set_keep_above(w, o.always_on_top);
  gtk_window_set_keep_below(w, o.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, o.skip_taskbar);
  const bool takes_focus = o.focused && o.focusable && !o.no_activate;
  gtk_window_set_focus_on_map(w, takes_focus);
  // Not every window manager honours "no focus on map": refuse the focus until the window is
  // mapped, then take the window's own setting.
  gtk_window_set_accept_focus(w, takes_focus);
  // The type tells compositors that look at it (XWayland's) not to give it the keyboard.
  if (o.no_activate) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (o.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(st->view, &clear);
  }
  if (o.maximized) gtk_window_maximize(w);
  if (o.fullscreen) gtk_window_fullscreen(w);

  st->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(st->box), GTK_WIDGET(st->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), st->box);
  gtk_widget_show(st->box);
  connect_signals(*st);
  // A window with a taskbar button shows the failure page while its page does not load; popups
  // retry unseen. Once any page of the network loads, every failing window tries again.
  auto page_up = [this] {
    for (const auto& [other, window] : windows_) window->recovery->try_now();
  };
  st->recovery = std::make_unique<WindowRecovery>(st->view, !o.skip_taskbar, std::string(host_->product_name()),
                                                  std::move(page_up));
  windows_[label] = st;
  if (auto icon = apply_icon(*st, nullptr); !icon) {
    (void)destroy_window(label, false);
    return std::unexpected("window \"" + label + "\": " + icon.error());
  }
  const std::string url = o.url.empty() ? "about:blank" : o.url;
  // A hidden window's page waits while the leading window's page loads: they share the web
  // process, and the page on screen comes first. It loads once that page is up, or when shown.
  if (!related) leading_ = label;
  if (!o.visible && !leading_.empty() && leading_ != label) {
    st->deferred_url = url;
  } else {
    webkit_web_view_load_uri(st->view, url.c_str());
  }
  gtk_widget_show(GTK_WIDGET(st->view));
  if (o.visible) gtk_widget_show(win);
  return {};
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

void GtkBackend::connect_signals(WindowState& st) {
  gpointer data = &st;
  g_signal_connect(st.view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), data);
  g_signal_connect(st.view, "notify::uri", G_CALLBACK(&GtkBackend::on_uri_changed), data);
  g_signal_connect(st.view, "permission-request", G_CALLBACK(&GtkBackend::on_permission), data);
  g_signal_connect(st.view, "user-message-received", G_CALLBACK(&GtkBackend::on_user_message), data);
  g_signal_connect(st.view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press), data);
  g_signal_connect(st.view, "button-release-event", G_CALLBACK(&GtkBackend::on_button_release), data);
  g_signal_connect(st.view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_gone), data);
  g_signal_connect(st.window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), data);
  g_signal_connect(st.window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), data);
  g_signal_connect(st.window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), data);
  g_signal_connect(st.window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), data);
  g_signal_connect(st.window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), data);
  g_signal_connect(st.window, "realize", G_CALLBACK(&GtkBackend::on_realize), data);
  g_signal_connect(st.window, "map-event", G_CALLBACK(&GtkBackend::on_map), data);
  g_signal_connect(st.window, "destroy", G_CALLBACK(&GtkBackend::on_destroyed), data);
}

Result<> GtkBackend::destroy_window(const std::string& label, bool report) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(window_not_found(label));
  end_window(it->second, true, report);
  return {};
}

void GtkBackend::end_window(std::shared_ptr<WindowState> st, bool destroy_widget, bool report) {
  const std::string label = st->label;
  windows_.erase(label);
  // From here no signal of the window reaches the backend: a destroy that follows is ours.
  g_signal_handlers_disconnect_by_data(st->view, st.get());
  g_signal_handlers_disconnect_by_data(st->window, st.get());
  if (GdkWindow* gw = gtk_widget_get_window(st->window))
    gdk_window_remove_filter(gw, &GtkBackend::on_own_x_event, st.get());
  if (st->watches_root)
    gdk_window_remove_filter(gdk_screen_get_root_window(gtk_widget_get_screen(st->window)), &GtkBackend::on_root_event,
                             st.get());
  st->recovery.reset();
  if (destroy_widget) gtk_widget_destroy(st->window);
  g_object_unref(st->content);
  st->view = nullptr;
  st->window = nullptr;
  st->content = nullptr;
  if (report) {
    host_->on_window_event(label, WindowEvent(WindowEvent::Kind::Destroyed));
    if (label == leading_) load_deferred_pages();
  }
}

Result<> GtkBackend::apply_icon(WindowState& st, const RgbaImage* badge) {
  const RgbaImage* base = host_->default_window_icon();
  if (!base && !badge) {
    gtk_window_set_icon_list(GTK_WINDOW(st.window), nullptr);
    return {};
  }
  auto list = window_icon_list(base, badge);
  if (!list) return std::unexpected(list.error());
  gtk_window_set_icon_list(GTK_WINDOW(st.window), *list);
  g_list_free_full(*list, g_object_unref);
  return {};
}

// The failure page of the window whose view asks for it.
std::optional<Asset> GtkBackend::failure_page(WebKitWebView* view) const {
  for (const auto& [label, st] : windows_) {
    if (st->view != view) continue;
    const std::string html = st->recovery->page_html();
    return Asset{std::vector<uint8_t>(html.begin(), html.end()), "text/html"};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Events to the page: sent as soon as nothing is in flight to it; what arrives meanwhile goes as one
// message once the page has had the ones before (the extension replies after its listeners ran).

struct EventsRef {
  std::weak_ptr<WindowState> window;
};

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
// Signal handlers

void GtkBackend::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAppScheme) + "://localhost/";
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  std::optional<Asset> asset;
  if (is_load_failure_page(uri)) {
    asset = self->failure_page(webkit_uri_scheme_request_get_web_view(request));
  } else if (uri.starts_with(prefix)) {
    asset = self->host_->asset(path);
    if (!asset && path == "/") asset = self->host_->asset("/index.html");
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, gint64(asset->bytes.size()),
                                   asset->mime_type.empty() ? nullptr : asset->mime_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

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

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const std::string label = st->label;  // the state may go during the request
  (void)st->backend->request_close(label);
  return TRUE;  // the backend destroys the window itself unless a handler cancelled
}

gboolean GtkBackend::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (ev->type == GDK_BUTTON_PRESS) {
    st->button_down = true;
    st->button = ev->button;
    st->root_x = int(ev->x_root);
    st->root_y = int(ev->y_root);
    st->press_time = ev->time;
  }
  return FALSE;
}

gboolean GtkBackend::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<WindowState*>(data)->button_down = false;
  return FALSE;
}

gboolean GtkBackend::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  gtk_window_set_urgency_hint(GTK_WINDOW(st->window), FALSE);
  if (auto& launcher = st->backend->launcher_; launcher && launcher->urgent()) (void)launcher->set_urgent(false);
  st->backend->host_->on_window_event(st->label, WindowEvent(WindowEvent::Kind::Focused));
  return FALSE;
}

gboolean GtkBackend::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  st->backend->host_->on_window_event(st->label, WindowEvent(WindowEvent::Kind::Unfocused));
  return FALSE;
}

gboolean GtkBackend::on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const int s = gtk_widget_get_scale_factor(widget);
  int x = ev->x, y = ev->y;
  if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_get_origin(gw, &x, &y);
  PhysicalPosition pos{x * s, y * s};
  PhysicalSize size{uint32_t(ev->width * s), uint32_t(ev->height * s)};
  const bool first = !st->have_geometry;
  const bool moved = first || pos != st->last_position;
  const bool resized = first || size != st->last_size;
  st->last_position = pos;
  st->last_size = size;
  st->have_geometry = true;
  const std::string label = st->label;
  BackendHost* host = st->backend->host_;
  if (moved) host->on_window_event(label, WindowEvent(WindowEvent::Kind::Moved));
  if (resized) host->on_window_event(label, WindowEvent(WindowEvent::Kind::Resized));
  return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  static_cast<WindowState*>(data)->state = ev->new_window_state;
  return FALSE;
}

void GtkBackend::on_realize(GtkWidget* widget, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const WindowOptions& o = st->options;
  int functions = GDK_FUNC_MOVE;
  if (o.resizable) functions |= GDK_FUNC_RESIZE;
  if (o.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (o.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (o.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
  gdk_window_add_filter(gtk_widget_get_window(widget), &GtkBackend::on_own_x_event, st);
  if (o.no_activate && !st->watches_root) {
    // No window manager keeps an override-redirect window above the others: it goes back on top
    // whenever the stacking of the managed windows changes.
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, &GtkBackend::on_root_event, st);
    st->watches_root = true;
  }
}

GdkFilterReturn GtkBackend::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != PropertyNotify || !st->above || !gtk_widget_get_visible(st->window)) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gtk_widget_get_display(st->window);
  const Atom atom = event->xproperty.atom;
  if (atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING") ||
      atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"))
    keep_above(*st);
  return GDK_FILTER_CONTINUE;
}

void GtkBackend::keep_above(WindowState& st) {
  if (GdkWindow* gw = gtk_widget_get_window(st.window)) gdk_window_raise(gw);
}

GdkFilterReturn GtkBackend::on_own_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  // Another program destroyed the window's X window. It ends now, before GDK learns of it, as
  // destroy_window ends it: GTK still has the window whole and takes it down cleanly (its requests
  // on the gone X window fail, and those errors are ignored); GDK then sees the end of a window it
  // destroyed itself.
  auto* st = static_cast<WindowState*>(data);
  GtkBackend* self = st->backend;
  auto it = self->windows_.find(st->label);
  if (it == self->windows_.end() || it->second.get() != st) return GDK_FILTER_CONTINUE;
  // Only the window's present X window (not one it had before being realized anew).
  GdkWindow* gw = gtk_widget_get_window(st->window);
  if (!gw || event->xdestroywindow.window != GDK_WINDOW_XID(gw)) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gtk_widget_get_display(st->window);
  gdk_x11_display_error_trap_push(display);
  self->end_window(it->second, true, true);
  gdk_x11_display_error_trap_pop_ignored(display);
  return GDK_FILTER_CONTINUE;
}

void GtkBackend::on_destroyed(GtkWidget*, gpointer data) {
  // Only a destruction the backend did not ask for comes here (end_window disconnects first).
  auto* st = static_cast<WindowState*>(data);
  GtkBackend* self = st->backend;
  auto it = self->windows_.find(st->label);
  if (it != self->windows_.end() && it->second.get() == st) self->end_window(it->second, false, true);
}

gboolean GtkBackend::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (!st->options.no_activate && st->options.focusable && !gtk_window_get_accept_focus(GTK_WINDOW(widget))) {
    // After the window manager has placed the window without the focus.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        [](gpointer w) -> gboolean {
          gtk_window_set_accept_focus(GTK_WINDOW(w), TRUE);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(widget), g_object_unref);
  }
  return FALSE;
}

gboolean GtkBackend::on_quit_signal(gpointer data) {
  static_cast<GtkBackend*>(data)->host_->request_quit();
  return G_SOURCE_CONTINUE;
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

}  // namespace

std::unique_ptr<Backend> make_backend(BackendOptions options) { return std::make_unique<GtkBackend>(options); }

}  // namespace qv::webshell::gtk
