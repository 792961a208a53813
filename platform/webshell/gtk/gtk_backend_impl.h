// The GTK backend's class and what it keeps per window, shared by the files that implement it:
// gtk_backend.cpp (the loop), gtk_windows.cpp (windows), gtk_web_views.cpp (web views and the page
// bridge), gtk_app_scheme.cpp (the app's own scheme) and gtk_menus.cpp (menus and tray icons).
// Nothing outside the backend includes it: the program knows only make_backend (gtk_backend.h).
#pragma once

#include "platform/desktop/launcher/launcher_badge.h"
#include "platform/glib/owned.h"
#include "platform/webshell/gtk/direct_lanes.h"
#include "platform/webshell/gtk/gtk_backend.h"
#include "platform/webshell/gtk/load_recovery.h"
#include "platform/webshell/gtk/main_queue.h"
#include "platform/webshell/gtk/tray.h"
#include "platform/webshell/gtk/web_extension_install.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qv::webshell::gtk {

class GtkBackend;

// One window: its GTK window, its web view and what the backend tracks about them.
struct WindowState {
  GtkBackend* backend = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;  // the window's child: a page's menu bar, if any, above the web view
  std::unique_ptr<GtkMenuView> menu_bar;
  WebKitWebView* view = nullptr;
  glib::Object<WebKitUserContentManager> content;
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

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(BackendOptions options);
  ~GtkBackend() override;

  // ---- loop (gtk_backend.cpp) ----

  Result<> init(BackendHost& host) override;
  int run_loop(std::function<void()> on_ready) override;
  void request_exit(int code) override;
  bool post(std::function<void()> fn) override;
  bool post_urgent(std::function<void()> fn) override;
  bool post_idle(std::function<void()> fn) override;
  bool is_main_thread() const override;

  // ---- windows (gtk_windows.cpp) ----

  Result<> create_window(const std::string& label, const WindowOptions& o) override;
  Result<> destroy_window(const std::string& label) override;
  Result<> show(const std::string& label) override;
  Result<> hide(const std::string& label) override;
  Result<> minimize(const std::string& label) override;
  Result<> unminimize(const std::string& label) override;
  Result<> maximize(const std::string& label) override;
  Result<> unmaximize(const std::string& label) override;
  Result<> set_focus(const std::string& label) override;
  Result<> set_title(const std::string& label, const std::string& title) override;
  Result<> set_position(const std::string& label, PhysicalPosition p) override;
  Result<> set_always_on_top(const std::string& label, bool on_top) override;
  Result<> set_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon,
                            std::optional<uint32_t> count) override;
  Result<> request_user_attention(const std::string& label, std::optional<UserAttention> kind) override;
  Result<> request_close(const std::string& label) override;
  Result<> start_dragging(const std::string& label) override;

  Result<PhysicalPosition> inner_position(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Result<PhysicalSize> inner_size(const std::string& label) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<std::string> title(const std::string& label) override;
  Result<bool> query(const std::string& label, WindowQuery q) override;
  Result<Theme> theme(const std::string& label) override;
  Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  std::vector<Monitor> available_monitors() override;
  Result<PhysicalPosition> cursor_position() override;

  // ---- web views and the page bridge (gtk_web_views.cpp) ----

  Result<> eval_script(const std::string& label, const std::string& script) override;
  Result<> navigate(const std::string& label, const std::string& url) override;
  Result<> with_native_webview(const std::string& label, const std::function<void(NativeWebView&)>& fn) override;
  Result<std::string> url(const std::string& label) override;
  Result<> page_events_waiting(const std::string& label) override;
  bool send_direct(const std::string& label, std::string_view events) override { return lanes_.send(label, events); }

  // ---- menus and tray icons (gtk_menus.cpp) ----

  Result<> create_menu(uint64_t handle, const std::string& id,
                       const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) override;
  Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec) override;
  Result<> popup_page_menu(const std::string& label, const PageMenu& menu, std::optional<LogicalPosition> at) override;
  Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) override;
  Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec) override;
  Result<> remove_page_tray(const std::string& tray_id) override;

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

  // Windows.
  Result<> destroy_window(const std::string& label, bool report);
  // Forgets the window; its widget is destroyed too unless it is already going.
  void end_window(std::shared_ptr<WindowState> st, bool destroy_widget, bool report);
  Result<> apply_icon(WindowState& st, const RgbaImage* badge);
  desktop::LauncherBadge& launcher();
  void connect_window_signals(WindowState& st);
  static void keep_above(WindowState& st);

  // Web views. make_view gives the window its view, in the web process of the views already open
  // (true) or starting it (false); watch_page follows what the view's page does.
  bool make_view(WindowState& st);
  void watch_page(WindowState& st);
  void load_first_page(WindowState& st, bool related);
  void load_deferred(WindowState& st);
  void load_deferred_pages();
  void reload_pages();
  static void send_events(WindowState& st);
  static void on_events_sent(GObject* source, GAsyncResult* result, gpointer data);

  // The app's own scheme.
  void register_app_scheme();
  std::optional<Asset> failure_page(WebKitWebView* view) const;

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer data);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  static gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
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
  static gboolean on_quit_signal(gpointer data);

  BackendHost* host_ = nullptr;
  std::shared_ptr<MainQueue> queue_;
  glib::Object<WebKitWebContext> context_;
  glib::Owned<GMainLoop, g_main_loop_unref> loop_;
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
  // Each window's lane to its page's web process, for states sent past the main thread.
  DirectLanes lanes_;
  std::unique_ptr<TrayAndMenus> tray_;
  std::unique_ptr<desktop::LauncherBadge> launcher_;  // made at its first use
};

}  // namespace qv::webshell::gtk
