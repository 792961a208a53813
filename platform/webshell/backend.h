// What a shell backend provides (gtk: GTK 3 + WebKitGTK; headless: in memory), and what
// it calls back into the shell's core with. The core (shell.cpp and friends) owns windows'
// labels, events, state, tasks, admission and dispatch; a backend owns the event loop,
// the real windows and web views, the tray icon and menus.
//
// Threading: every method below except `post`, `post_urgent`, `request_exit`, `is_main_thread`
// and `send_direct` is called by the core on the main thread only; the core marshals calls from other threads.
#pragma once

#include "platform/webshell/shell.h"

namespace qv::webshell {

// The error of an operation on a label or id that names nothing of its kind ("window", "tray icon").
inline std::string label_not_found(std::string_view kind, std::string_view label) {
  std::string text(kind);
  text.append(" \"").append(label).append("\" not found");
  return text;
}
inline std::string window_not_found(std::string_view label) { return label_not_found("window", label); }

// One page-to-host call as a web view delivered it. The window label and page URL come
// from the backend's own knowledge of the web view, never from the page's message; the key,
// command and body come from the message (bridge::read_message, bridge_protocol.h). The core
// calls `channel->reply` once at most, always on the main thread; the backend then sends
// bridge::answer_of to the calling document (none when that document has been replaced).
struct PageCall {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  std::string key;      // the bridge's per-run key as the page sent it
  std::string command;  // "desktop_set_unread", "plugin:window|close"
  InvokeBody body;
  std::optional<JsonText> payload;        // an emit's payload, passed on unread (PageInvocation::payload_text)
  std::optional<std::string> body_error;  // arguments that could not be read: the call's rejection
  std::shared_ptr<ReplyChannel> channel;
};

// The core's side, as backends see it. Called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The per-run bridge key the page API script must carry (made from a secure random source).
  virtual const std::string& bridge_key() const = 0;
  // The shell's page API scripts, in injection order (the bridge key already filled in).
  virtual const std::vector<std::string>& page_scripts() const = 0;
  virtual std::optional<Asset> asset(std::string_view path) const = 0;
  virtual void on_page_call(PageCall call) = 0;
  // The events waiting for the window's page, up to limits::kEventRunBytes of them, as the one text
  // that delivers them (bridge::merge_items); null when none wait. The backend takes them whenever
  // nothing it sent before is still in flight to the page, until none are left.
  virtual std::shared_ptr<const std::string> take_page_events(const std::string& label) = 0;
  // Backends report Destroyed whenever a window ends (destroy_window or an uncancelled close).
  virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
  virtual void on_menu_event(const MenuEvent& event) = 0;
  virtual void on_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) = 0;
  // A page navigated or reloaded: its event subscriptions are gone.
  virtual void on_page_reset(const std::string& label) = 0;
  // A page-made menu item was activated (its `PageMenuNode::uid`), in `window_label`'s menu bar or
  // popup ("" for a tray icon's menu).
  virtual void on_page_menu_item(uint64_t uid, const std::string& window_label) = 0;
  // The context's default window icon (every window's icon, the base of the overlay badge), or null.
  virtual const RgbaImage* default_window_icon() const { return nullptr; }
  // The failure page for `failure` (served at load_failure_page_url()), and the script that shows a
  // later failure on that page while it is on screen: the program's (ShellContext::load_failure_page).
  virtual std::string load_failure_page(const LoadFailure& failure) const {
    return plain_load_failure_page_html(failure);
  }
  virtual std::string load_failure_update_script(const LoadFailure& failure) const {
    return plain_load_failure_update_script(failure);
  }
  // The application identifier: the class of every window, and the name of its launcher entry.
  virtual std::string_view identifier() const { return {}; }
  // Whether a configured window asks for the dark theme, known before the toolkit starts.
  virtual bool prefers_dark_theme() const { return false; }
  // The system asks the program to end (a termination signal): the ordinary quit, exit code 0.
  virtual void request_quit() = 0;
};

// One entry of a page-made menu as a backend shows it.
struct PageMenuNode {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  uint64_t uid = 0;  // reported back on activation (BackendHost::on_page_menu_item)
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // already checked by parse_accelerator (accelerator.h)
  std::shared_ptr<const RgbaImage> icon;   // shared by every place that shows the image
  std::vector<PageMenuNode> children;      // a submenu's entries
  bool operator==(const PageMenuNode&) const = default;
};
using PageMenu = std::vector<PageMenuNode>;

// What a page's tray icon shows.
struct PageTraySpec {
  std::optional<RgbaImage> icon;  // none: the program's window icon
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<PageMenu> menu;
  bool menu_on_left_click = true;
  bool visible = true;
  bool operator==(const PageTraySpec&) const = default;
};

// Which window state query (for the page-facing window command area).
enum class WindowQuery {
  IsAlwaysOnTop,
  IsClosable,
  IsDecorated,
  IsEnabled,
  IsFocused,
  IsFullscreen,
  IsMaximizable,
  IsMaximized,
  IsMinimizable,
  IsMinimized,
  IsResizable,
  IsVisible
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the toolkit (opens the display), after the components' init; an error makes the
  // shell's run fail ("failed to run ...").
  [[nodiscard]] virtual Result<> init(BackendHost& host) = 0;
  // Runs the event loop on the calling (main) thread until `request_exit`; returns the code.
  // `on_ready` runs once inside the loop, before anything else it dispatches.
  virtual int run_loop(std::function<void()> on_ready) = 0;
  // Thread-safe.
  virtual void request_exit(int code) = 0;
  // Thread-safe: runs `fn` on the main thread soon. Returns false when the loop is gone.
  virtual bool post(std::function<void()> fn) = 0;
  // The same, ahead of what `post` queued and of input and drawing (in order among themselves).
  virtual bool post_urgent(std::function<void()> fn) = 0;
  // The same, once nothing else waits: after what `post` queued, input, drawing and the web
  // engine's own work. For work that may wait but should not hold up what the user sees.
  virtual bool post_idle(std::function<void()> fn) { return post(std::move(fn)); }
  virtual bool is_main_thread() const = 0;

  // Windows, by label.
  [[nodiscard]] virtual Result<> create_window(const std::string& label, const WindowOptions& options) = 0;
  [[nodiscard]] virtual Result<> destroy_window(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> show(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> hide(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> minimize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> unminimize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> maximize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> unmaximize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> set_focus(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> set_title(const std::string& label, const std::string& title) = 0;
  [[nodiscard]] virtual Result<> set_position(const std::string& label, PhysicalPosition position) = 0;
  [[nodiscard]] virtual Result<> set_always_on_top(const std::string& label, bool on_top) = 0;
  // `count`: the number the image shows, for desktops whose docks draw a badge of their own.
  [[nodiscard]] virtual Result<> set_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon,
                                                  std::optional<uint32_t> count) = 0;
  [[nodiscard]] virtual Result<> request_user_attention(const std::string& label,
                                                        std::optional<UserAttention> kind) = 0;
  // Asks the window to close as the user would: the backend reports a CloseRequested event
  // through the host and closes only when no handler cancelled it.
  [[nodiscard]] virtual Result<> request_close(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> start_dragging(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> eval_script(const std::string& label, const std::string& script) = 0;
  [[nodiscard]] virtual Result<> navigate(const std::string& label, const std::string& url) = 0;
  [[nodiscard]] virtual Result<> with_native_webview(const std::string& label,
                                                     const std::function<void(NativeWebView&)>& fn) = 0;

  [[nodiscard]] virtual Result<PhysicalPosition> inner_position(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  [[nodiscard]] virtual Result<double> scale_factor(const std::string& label) = 0;
  [[nodiscard]] virtual Result<std::string> title(const std::string& label) = 0;
  [[nodiscard]] virtual Result<std::string> url(const std::string& label) = 0;
  [[nodiscard]] virtual Result<bool> query(const std::string& label, WindowQuery query) = 0;
  [[nodiscard]] virtual Result<Theme> theme(const std::string& label) = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;

  // The desktop.
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual std::vector<Monitor> available_monitors() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> cursor_position() = 0;

  // Events wait for the window's page (BackendHost::take_page_events): the backend sends them now
  // unless what it sent before is still in flight to the page, and then as soon as that has arrived.
  // An error drops what waits for that page only.
  [[nodiscard]] virtual Result<> page_events_waiting(const std::string& label) = 0;
  // Sends one events text (bridge::merge_items) of a state (EmitOptions::direct) to the window's
  // page from any thread, without the main loop: true when the backend took it for the page;
  // false when it has no way there now, and the core sends it as it sends other events.
  virtual bool send_direct(const std::string& label, std::string_view events) {
    (void)label;
    (void)events;
    return false;
  }

  // Page-made menus and tray icons: the core keeps the model and hands the backend the whole of
  // it each time it changes; the backend shows it afresh.
  // Pops the menu up over the window, at `at` (logical pixels from the window's top-left) or at
  // the pointer.
  [[nodiscard]] virtual Result<> popup_page_menu(const std::string& label, const PageMenu& menu,
                                                 std::optional<LogicalPosition> at) = 0;
  // The window's menu bar; none removes it.
  [[nodiscard]] virtual Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) = 0;
  // Creates the page's tray icon, or replaces what it shows.
  [[nodiscard]] virtual Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec) = 0;
  [[nodiscard]] virtual Result<> remove_page_tray(const std::string& tray_id) = 0;

  // Tray and menus; handles are the core's numbers.
  [[nodiscard]] virtual Result<> create_menu(uint64_t handle, const std::string& id,
                                             const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) = 0;
  [[nodiscard]] virtual Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec) = 0;
};

}  // namespace qv::webshell
