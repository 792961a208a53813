// The in-memory shell backend for unit tests: windows are records, monitors are configurable,
// every operation can be made to fail, page calls are injected and their answers recorded, and
// the events pages receive are kept.
//
// The "main thread" is the thread that started the shell (the test's thread). Work that other
// threads post to the main thread (window operations from a worker, page delivery of events,
// answers given off the main thread) waits in a queue until the test calls `pump()`; with
// `set_immediate_post(true)` it runs at once on the posting thread instead, one at a time. Urgent
// work (`post_urgent`) runs before the rest.
//
// Page calls go through the bridge's own reader (bridge::read_message), as the GTK backend's do.
// Events reach a page as that backend sends them: each time events wait, in runs of at most
// limits::kEventRunBytes (each run arrives at once); while a test holds the page's events
// (`hold_page_events`), as while a run is in flight there, they wait. A page has no direct lane
// unless a test opens one (`set_direct_lane`).
#pragma once

#include "platform/webshell/backend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace qv::webshell::headless {

struct DeliveredEvent {
  std::string name;
  Json payload;
};

struct WindowRecord {
  std::string label;
  std::string url;  // the page as the engine has it (navigation changes it)
  WindowOptions options;
  PhysicalSize size;          // inner size, physical pixels
  PhysicalPosition position;  // physical pixels
  double scale_factor = 1.0;
  std::string title;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  std::optional<RgbaImage> overlay_icon;
  std::optional<uint32_t> badge_count;  // the number the overlay shows, as the program told it
  std::vector<std::optional<UserAttention>> attention_requests;
  std::vector<std::string> evaluated_scripts;
  std::vector<DeliveredEvent> delivered_events;
  std::vector<std::string> delivered_batches;  // the texts the page received, one per batch
  int drag_starts = 0;
  size_t permission_handlers = 0;
};

struct MenuRecord {
  uint64_t handle = 0;
  std::string id;
  std::vector<std::pair<uint64_t, MenuItemSpec>> items;
};

struct TrayRecord {
  std::string id;
  std::optional<RgbaImage> icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
};

struct PopupRecord {
  std::string label;
  PageMenu menu;
  std::optional<LogicalPosition> at;
};

// The recorded answer of one injected page call.
class CallRecord final : public ReplyChannel {
 public:
  void reply(Result<std::string> answer) override;
  void abandoned() override;

  bool answered() const;
  // The first answer (a JSON text or an error text), if any.
  std::optional<Result<std::string>> answer() const;
  // The answer's JSON value; an error when unanswered or rejected (the rejection's text).
  [[nodiscard]] Result<Json> json() const;
  // How often the channel was answered (the bridge must make that at most one).
  int answers() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Result<std::string>> answer_;
  int count_ = 0;
};

// One page call as a test injects it. Unset fields take the calling window's own values: the
// web view's label is the window's, the page URL is the window's current URL, the key is the
// bridge's right key.
struct PageCallSpec {
  std::string window_label = "main";
  std::string command;
  InvokeBody body = Json::object();
  std::optional<std::string> page_url;
  std::optional<std::string> key;
  std::optional<std::string> webview_label;
};

// An operation a test may make fail (the list is in headless_backend.cpp).
enum class Operation : uint8_t;

// Open to derivation: a benchmark puts the GTK backend's menus and tray icons under a core on it.
class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- test controls -------------------------------------------------------------------
  // Makes operation `op` (a method name of Backend: "show", "create_window", "init", ...;
  // also "permission_uri", "permission_kind", "permission_set_state" of permission requests)
  // fail with `text` until cleared; for one window only when `label` is given. An unknown name
  // throws std::invalid_argument.
  void fail(std::string op, std::string text, std::string label = {});
  void clear_failure(const std::string& op, const std::string& label = {});
  void clear_failures();

  // The desktop's monitors (default: one 1920 x 1080 monitor "HEADLESS-1" at 0,0, scale 1);
  // `primary` indexes them, none for no primary monitor.
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  void set_cursor_position(PhysicalPosition position);

  void set_immediate_post(bool immediate);
  // Runs the work posted to the main thread (also what that work posts); returns how much ran.
  size_t pump();
  // Pumps until `done` holds or `timeout` passes; true when it holds.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // How much posted work waits for `pump`.
  size_t pending() const;
  // Makes `post` refuse from now on and drops what waits, as when the loop has gone.
  void end_loop();

  // Injects a page call (written as the page script writes it, then read by the bridge); the
  // returned record fills when the call is answered.
  std::shared_ptr<CallRecord> call(PageCallSpec spec);
  // Injects a page's message text as the web-process extension hands it over (the padding may be
  // left out); a text the bridge cannot read stays unanswered.
  std::shared_ptr<CallRecord> call_text(const std::string& window_label, std::string text);
  // Holds the page's events as a run in flight would (true), or lets the page have what waits
  // (false).
  void hold_page_events(const std::string& label, bool held);
  // Opens (true) or closes a lane straight to the window's page, as the GTK backend has one to
  // each page's web process: while it is open, states sent directly (EmitOptions::direct) arrive
  // at once on the sending thread, each as a run of its own, without the main thread.
  void set_direct_lane(const std::string& label, bool open);
  // The user closes a window (a close request handlers may cancel).
  void user_close(const std::string& label);
  // The window system reports an event of a window (focus, move, resize; Destroyed: something
  // outside the program destroyed it, and the window ends).
  void inject_window_event(const std::string& label, WindowEvent::Kind kind);
  // The page of a window navigates by itself (its event subscriptions end).
  void page_navigated(const std::string& label, const std::string& url);
  // A permission request of the engine for the window's web view; the state the handlers set.
  PermissionState request_permission(const std::string& label, std::string uri, int kind);
  void tray_event(const std::string& tray_id, const TrayIconEvent& event);
  void menu_event(const std::string& item_id);
  // The user activates an item of a page-made menu (its PageMenuNode::uid) shown in `label`'s
  // menu bar or popup ("" for a tray icon's menu).
  void page_menu_item(uint64_t uid, const std::string& label = "");

  // --- records ---------------------------------------------------------------------------
  std::optional<WindowRecord> window(const std::string& label) const;
  // By value, so `for (auto& e : backend.delivered_events("main"))` is safe (a member of
  // `window(label)`'s temporary is not).
  std::vector<DeliveredEvent> delivered_events(const std::string& label) const;
  std::vector<std::string> delivered_batches(const std::string& label) const;
  std::vector<std::string> evaluated_scripts(const std::string& label) const;
  std::vector<std::string> window_labels() const;      // live windows, in creation order
  std::vector<std::string> destroyed_windows() const;  // in order of their end
  std::vector<MenuRecord> menus() const;
  std::vector<TrayRecord> trays() const;
  std::vector<PopupRecord> popups() const;
  std::map<std::string, PageMenu> window_menus() const;    // label -> menu bar shown
  std::map<std::string, PageTraySpec> page_trays() const;  // id -> what the page's tray icon shows
  std::optional<int> exit_code() const;                    // what exit_app asked for
  bool initialised() const;
  // The host the shell gave at init (what a real backend asks for pages and events); null before.
  BackendHost* host() const { return host_; }

  // --- Backend ---------------------------------------------------------------------------
  [[nodiscard]] Result<> init(BackendHost& host) override;
  int run_loop(std::function<void()> on_ready) override;
  void request_exit(int code) override;
  bool post(std::function<void()> fn) override;
  bool post_urgent(std::function<void()> fn) override;
  bool is_main_thread() const override;

  [[nodiscard]] Result<> create_window(const std::string& label, const WindowOptions& options) override;
  [[nodiscard]] Result<> destroy_window(const std::string& label) override;
  [[nodiscard]] Result<> show(const std::string& label) override;
  [[nodiscard]] Result<> hide(const std::string& label) override;
  [[nodiscard]] Result<> minimize(const std::string& label) override;
  [[nodiscard]] Result<> unminimize(const std::string& label) override;
  [[nodiscard]] Result<> maximize(const std::string& label) override;
  [[nodiscard]] Result<> unmaximize(const std::string& label) override;
  [[nodiscard]] Result<> set_focus(const std::string& label) override;
  [[nodiscard]] Result<> set_title(const std::string& label, const std::string& title) override;
  [[nodiscard]] Result<> set_position(const std::string& label, PhysicalPosition position) override;
  [[nodiscard]] Result<> set_always_on_top(const std::string& label, bool on_top) override;
  [[nodiscard]] Result<> set_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon,
                                          std::optional<uint32_t> count) override;
  [[nodiscard]] Result<> request_user_attention(const std::string& label, std::optional<UserAttention> kind) override;
  [[nodiscard]] Result<> request_close(const std::string& label) override;
  [[nodiscard]] Result<> start_dragging(const std::string& label) override;
  [[nodiscard]] Result<> eval_script(const std::string& label, const std::string& script) override;
  [[nodiscard]] Result<> navigate(const std::string& label, const std::string& url) override;
  [[nodiscard]] Result<> with_native_webview(const std::string& label,
                                             const std::function<void(NativeWebView&)>& fn) override;

  [[nodiscard]] Result<PhysicalPosition> inner_position(const std::string& label) override;
  [[nodiscard]] Result<PhysicalPosition> outer_position(const std::string& label) override;
  [[nodiscard]] Result<PhysicalSize> inner_size(const std::string& label) override;
  [[nodiscard]] Result<PhysicalSize> outer_size(const std::string& label) override;
  [[nodiscard]] Result<double> scale_factor(const std::string& label) override;
  [[nodiscard]] Result<std::string> title(const std::string& label) override;
  [[nodiscard]] Result<std::string> url(const std::string& label) override;
  [[nodiscard]] Result<bool> query(const std::string& label, WindowQuery query) override;
  [[nodiscard]] Result<Theme> theme(const std::string& label) override;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor(const std::string& label) override;

  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() override;
  std::vector<Monitor> available_monitors() override;
  [[nodiscard]] Result<PhysicalPosition> cursor_position() override;

  [[nodiscard]] Result<> page_events_waiting(const std::string& label) override;
  bool send_direct(const std::string& label, std::string_view events) override;

  [[nodiscard]] Result<> create_menu(uint64_t handle, const std::string& id,
                                     const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) override;
  [[nodiscard]] Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec) override;
  [[nodiscard]] Result<> popup_page_menu(const std::string& label, const PageMenu& menu,
                                         std::optional<LogicalPosition> at) override;
  [[nodiscard]] Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) override;
  [[nodiscard]] Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec) override;
  [[nodiscard]] Result<> remove_page_tray(const std::string& tray_id) override;

 private:
  class WebView;
  struct Live {
    WindowRecord record;
    std::shared_ptr<WebView> webview;
  };

  [[nodiscard]] Result<> check(Operation op, const std::string& label = {}) const;
  // The window, or the "not found" error; the failure of `op` first.
  [[nodiscard]] Result<Live*> live(Operation op, const std::string& label);
  template <class F>
  auto with_window(Operation op, const std::string& label, F&& fn) -> decltype(fn(std::declval<WindowRecord&>()));
  void finish_window(const std::string& label);
  bool post_to(std::deque<std::function<void()>>& queue, std::function<void()> fn);
  // A page's message text read by the bridge and handed to the core, from `window_label`'s page.
  std::shared_ptr<CallRecord> inject(const std::string& window_label, std::string text,
                                     std::optional<std::string> page_url, std::optional<std::string> webview_label);
  // The next posted work, urgent first (queue_mutex_ held).
  std::function<void()> next_posted();

  mutable std::recursive_mutex mutex_;
  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  std::map<std::pair<Operation, std::string>, std::string> failures_;  // (op, label) -> text
  std::vector<Monitor> monitors_;
  std::optional<size_t> primary_;
  PhysicalPosition cursor_;
  std::vector<std::string> order_;
  std::map<std::string, Live> windows_;
  std::vector<std::string> destroyed_;
  std::vector<MenuRecord> menus_;
  std::vector<TrayRecord> trays_;
  std::vector<PopupRecord> popups_;
  std::map<std::string, PageMenu> window_menus_;
  std::map<std::string, PageTraySpec> page_trays_;
  std::optional<int> exit_code_;
  std::set<std::string> held_events_;
  std::set<std::string> direct_lanes_;
  uint64_t next_call_id_ = 1;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> urgent_;
  bool immediate_ = false;
  bool loop_gone_ = false;
  bool exit_requested_ = false;
  std::recursive_mutex immediate_mutex_;
};

}  // namespace qv::webshell::headless
