// The web-view application shell as the program sees it: the handle to the running
// application, its windows, events, shared state, tasks, tray icon and menus, and the
// page-to-host bridge's record of one admitted page command.
//
// Everything here is backend-neutral; platform/webshell/gtk realises it with GTK 3 and
// WebKitGTK, platform/webshell/headless in memory for tests (see backend.h).
#pragma once

#include "platform/result/result.h"
#include "platform/webshell/load_recovery.h"

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace qv::webshell {

// JSON as the shell carries it (arguments, answers, event payloads): objects keep their members
// in insertion order, since pages rely on the key order of the program's records.
using Json = nlohmann::ordered_json;

// Every operation that can fail gives its error as one text.
using qv::Result;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// A monitor: its full rectangle in physical pixels.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// Four bytes per pixel: red, green, blue, alpha; rows top to bottom.
struct RgbaImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

enum class Theme { Light, Dark };

enum class UserAttention { Critical, Informational };

// What a window is made with. Sizes and positions are logical pixels (times the
// monitor's scale factor on screen).
struct WindowOptions {
  std::string url;  // an absolute URL: the service's page, or the shell's own scheme
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;
  bool focused = true;    // takes the focus when created
  bool focusable = true;  // can take the focus at all
  // Never takes the focus, neither when shown nor when clicked (Windows' WS_EX_NOACTIVATE), and
  // stays where the program puts it: a notification. The desktop does not place or focus it.
  bool no_activate = false;
  std::optional<Theme> theme;
  bool devtools = false;
  bool operator==(const WindowOptions&) const = default;
};

// ---------------------------------------------------------------------------------------
// Events

// An event as host listeners receive it.
struct Event {
  std::string name;
  Json payload;
  uint64_t listener_id = 0;
};
using ListenerId = uint64_t;

// How an event goes to pages.
struct EmitOptions {
  // Ahead of every other event still waiting for a page (after earlier ones sent first): for a
  // small event that must not wait behind large ones, such as the push-to-talk state behind frames.
  bool first = false;
  // A state of which only the latest counts (the push-to-talk state): sent from the emitting
  // thread straight to each listening page's web process where the backend has a lane to it, so
  // that a busy main thread does not hold it up; elsewhere it goes as any other event. Pages get
  // it as the same event, never after an older state of it.
  bool direct = false;
};

// A JSON value kept as the text its writer gave, checked but never built into a Json value; `text`
// stays valid while `owner` lives.
struct JsonText {
  std::string_view text;
  std::shared_ptr<const void> owner;
};

// An event whose payload its emitter writes as JSON text, for a large payload of a simple shape (a
// capture frame's picture): pages get the text as it is, with no Json value built and no copy on the
// shell's side; host listeners get a value read from it. The shell checks that the payload is one
// JSON value before it goes anywhere.
class EventText {
 public:
  // `payload_bytes`: about how long the payload will be, so that its text is allocated once.
  explicit EventText(std::string_view name, size_t payload_bytes = 0);
  const std::string& name() const { return name_; }
  // The text the payload is written into. Append only: the shell's framing comes before it.
  std::string& payload() { return text_; }

 private:
  friend class ShellCore;
  std::string name_;
  std::string text_;
  size_t head_ = 0;  // the framing's length
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;             // the tray icon's identifier
  PhysicalPosition position;  // the cursor
  PhysicalRect rect;          // the icon
  MouseButton button = MouseButton::Left;
  ButtonState button_state = ButtonState::Up;  // meaningful for Click only
};

struct MenuEvent {
  std::string id;  // the activated item's identifier
};

// A window event. A close request can be cancelled by any handler; the shell closes
// the window only when none did.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

  WindowEvent(Kind kind, std::shared_ptr<bool> close_cancelled = nullptr)
      : kind_(kind), close_cancelled_(std::move(close_cancelled)) {}

  Kind kind() const { return kind_; }
  // Cancels a close request; does nothing for other kinds.
  void prevent_close() const {
    if (close_cancelled_) *close_cancelled_ = true;
  }

 private:
  Kind kind_;
  std::shared_ptr<bool> close_cancelled_;
};

// ---------------------------------------------------------------------------------------
// Web-view permission requests (numbered as the Windows web engine numbers them).

namespace permission_kind {
inline constexpr int kUnknown = 0;
inline constexpr int kMicrophone = 1;
inline constexpr int kCamera = 2;
inline constexpr int kGeolocation = 3;
inline constexpr int kNotifications = 4;
inline constexpr int kOtherSensors = 5;
inline constexpr int kClipboardRead = 6;
}  // namespace permission_kind

enum class PermissionState { Default = 0, Allow = 1, Deny = 2 };

// One permission request of the web engine, valid only during the handler's call.
class PermissionRequest {
 public:
  virtual ~PermissionRequest() = default;
  // The requesting page's URI as the engine reports it (UTF-8).
  [[nodiscard]] virtual Result<std::string> uri() const = 0;
  [[nodiscard]] virtual Result<int> kind() const = 0;
  [[nodiscard]] virtual Result<> set_state(PermissionState state) = 0;
};

using PermissionHandler = std::function<void(PermissionRequest&)>;

// The window's web view as the backend holds it. Handed out only inside
// `Window::with_native_webview`, on the main thread.
class NativeWebView {
 public:
  virtual ~NativeWebView() = default;
  // Registers a handler of the engine's permission requests for as long as the web view lives.
  [[nodiscard]] virtual Result<> add_permission_requested(PermissionHandler handler) = 0;
  // The backend's own object (WebKitWebView* under GTK, nullptr headless).
  virtual void* raw() const = 0;
};

// ---------------------------------------------------------------------------------------
// Tray icon and menus

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

class ShellHandle;
class ShellCore;

// Handles to menus and menu items that the shell keeps; cheap to copy.
struct MenuItem {
  std::string id;
  uint64_t handle = 0;
};
struct Menu {
  std::string id;
  uint64_t handle = 0;
};

class TrayIcon;

using MenuEventHandler = std::function<void(const ShellHandle&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

// Tray settings; what is left unset keeps the shell's default.
struct TrayIconSpec {
  std::optional<std::string> id;  // generated when absent
  std::optional<RgbaImage> icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;  // the menu always opens on a right click
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
};

// ---------------------------------------------------------------------------------------
// Windows

// A handle to one window by its label. Cheap to copy, usable from any thread: operations
// asked from another thread run on the main thread, and the caller waits for their result.
class Window {
 public:
  Window(std::shared_ptr<ShellCore> core, std::string label);

  const std::string& label() const { return label_; }
  ShellHandle shell() const;

  [[nodiscard]] Result<> show() const;
  [[nodiscard]] Result<> hide() const;
  [[nodiscard]] Result<> minimize() const;
  [[nodiscard]] Result<> unminimize() const;
  [[nodiscard]] Result<> maximize() const;
  [[nodiscard]] Result<> unmaximize() const;
  [[nodiscard]] Result<> toggle_maximize() const;
  [[nodiscard]] Result<> set_focus() const;
  [[nodiscard]] Result<> set_title(std::string_view title) const;
  [[nodiscard]] Result<> set_position(PhysicalPosition position) const;
  [[nodiscard]] Result<> set_always_on_top(bool on_top) const;
  // A 32 x 32 RGBA image over the window's taskbar entry, or none to remove it. `count`, when
  // given, is the number the image shows: docks that draw their own badge on the application's
  // launcher show it (a taskbar that shows the image ignores it).
  [[nodiscard]] Result<> set_overlay_icon(std::optional<RgbaImage> icon,
                                          std::optional<uint32_t> count = std::nullopt) const;
  [[nodiscard]] Result<> request_user_attention(std::optional<UserAttention> kind) const;
  // A close request, as the user's close would be: handlers may cancel it.
  [[nodiscard]] Result<> close() const;
  // Destroys the window at once (no close request); returns when it is gone.
  [[nodiscard]] Result<> destroy() const;
  [[nodiscard]] Result<> start_dragging() const;

  [[nodiscard]] Result<> eval_script(std::string_view script) const;
  [[nodiscard]] Result<> navigate(std::string_view url) const;
  // Runs `fn` on the main thread with the window's web view.
  [[nodiscard]] Result<> with_native_webview(std::function<void(NativeWebView&)> fn) const;
  // Handlers stay registered as long as the window exists.
  void watch_window_events(std::function<void(const WindowEvent&)> handler) const;

  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor() const;
  [[nodiscard]] Result<PhysicalPosition> inner_position() const;
  [[nodiscard]] Result<PhysicalPosition> outer_position() const;
  [[nodiscard]] Result<PhysicalSize> inner_size() const;
  [[nodiscard]] Result<PhysicalSize> outer_size() const;
  [[nodiscard]] Result<double> scale_factor() const;
  [[nodiscard]] Result<std::string> title() const;
  [[nodiscard]] Result<std::string> url() const;
  [[nodiscard]] Result<bool> is_visible() const;
  [[nodiscard]] Result<bool> is_minimized() const;
  [[nodiscard]] Result<bool> is_maximized() const;
  [[nodiscard]] Result<bool> is_focused() const;

 private:
  std::shared_ptr<ShellCore> core_;
  std::string label_;
};

// ---------------------------------------------------------------------------------------
// The handle to the running application.

class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  std::optional<Window> find_window(std::string_view label) const;
  std::vector<Window> windows() const;
  [[nodiscard]] Result<Window> create_window(std::string label, WindowOptions options) const;
  // The options of the configured window `label` as the shell was given them at its start (none
  // when no such window is configured): to make that window again once it has gone.
  std::optional<WindowOptions> configured_window(std::string_view label) const;

  // Host listeners run at once on this thread; pages that listen get it on the main thread.
  [[nodiscard]] Result<> emit_event(std::string_view name, const Json& payload, EmitOptions options = {}) const;
  [[nodiscard]] Result<> emit_event(EventText event, EmitOptions options = {}) const;
  ListenerId listen_event(std::string name, std::function<void(const Event&)> handler) const;
  void unlisten_event(ListenerId id) const;

  // Ends the event loop and the process with `code`, after the shell's clean-up.
  void exit_app(int code) const;

  // Runs `task` on the shell's worker pool (made on first use): a worker for each core the process
  // may run on and a few more for tasks that wait (task_pool.h). A task that blocks holds one
  // worker while it blocks, so work that waits on others (an update check, a download) runs once
  // at a time and is shared by those who ask meanwhile, never once a caller.
  // Refused, with a text that says why, when the pool's queue is full or the shell's teardown has
  // begun (ShellCore::shutdown); a refused task is dropped unrun when this returns, so whoever it
  // was to answer must be answered by the caller (hold an invocation outside the task).
  [[nodiscard]] Result<> spawn_task(std::function<void()> task) const;

  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const;
  std::vector<Monitor> available_monitors() const;

  [[nodiscard]] Result<Menu> create_menu(std::string id, const std::vector<MenuItem>& items) const;
  [[nodiscard]] Result<MenuItem> create_menu_item(const MenuItemSpec& spec) const;
  [[nodiscard]] Result<TrayIcon> create_tray_icon(TrayIconSpec spec) const;

  // The process's launch arguments (argv, program name first) and working directory.
  const std::vector<std::string>& launch_args() const;
  const std::string& working_directory() const;

  // Shared state by type: one value of each type.
  template <class T>
  bool manage_state(std::shared_ptr<T> value) const {
    return manage_state_erased(typeid(T), std::shared_ptr<void>(value, value.get()));
  }
  template <class T>
  std::shared_ptr<T> get_state() const {
    return std::static_pointer_cast<T>(get_state_erased(typeid(T)));
  }

  // The application's identifier and the default window icon (absent when none was built in).
  const std::string& identifier() const;
  const std::optional<RgbaImage>& default_window_icon() const;

  // Runs `fn` on the main thread and gives its result; from another thread the caller waits.
  // Fails with "the event loop is not running" once the loop is gone.
  [[nodiscard]] Result<> run_on_main(const std::function<Result<>()>& fn) const;
  // Queues `fn` for the main thread without waiting; false once the loop is gone.
  bool post_to_main(std::function<void()> fn) const;

 private:
  friend class WeakShellHandle;
  bool manage_state_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> get_state_erased(std::type_index type) const;

  std::shared_ptr<ShellCore> core_;
};

// A handle that does not keep the shell alive: for threads that must not hold up its teardown.
class WeakShellHandle {
 public:
  explicit WeakShellHandle(const ShellHandle& shell) : core_(shell.core_) {}
  // The shell while it still exists.
  std::optional<ShellHandle> lock() const;

 private:
  std::weak_ptr<ShellCore> core_;
};

class TrayIcon {
 public:
  TrayIcon(ShellHandle shell, std::string id) : shell_(std::move(shell)), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  const ShellHandle& shell() const { return shell_; }

 private:
  ShellHandle shell_;
  std::string id_;
};

// ---------------------------------------------------------------------------------------
// The bridge's record of one admitted page command.

using RawBody = std::vector<uint8_t>;
using InvokeBody = std::variant<Json, RawBody>;

// Where an answer goes. The bridge makes one per call; it is answered exactly once.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // A JSON text (the page's call resolves with its value) or an error text (it rejects).
  virtual void reply(Result<std::string> answer) = 0;
  // The invocation was released without an answer. By default the call is rejected with
  // "the command was dropped without an answer", so that no page waits for ever.
  virtual void abandoned();
};

class PageInvocation {
 public:
  PageInvocation(std::string command, InvokeBody body, ShellHandle shell, std::string window_label,
                 std::string webview_label, std::string page_url, std::shared_ptr<ReplyChannel> channel,
                 std::any grants = {}, std::optional<JsonText> payload = {});
  PageInvocation(PageInvocation&&) noexcept = default;
  PageInvocation& operator=(PageInvocation&&) noexcept = default;
  PageInvocation(const PageInvocation&) = delete;
  PageInvocation& operator=(const PageInvocation&) = delete;
  ~PageInvocation();

  const std::string& command() const { return command_; }
  const InvokeBody& body() const { return body_; }
  bool is_raw() const { return std::holds_alternative<RawBody>(body_); }
  // The calling web view's handle, its window's label and its page's URL (from the engine).
  const ShellHandle& shell() const { return shell_; }
  const std::string& window_label() const { return window_label_; }
  const std::string& webview_label() const { return webview_label_; }
  const std::string& page_url() const { return page_url_; }
  const std::any& grants() const { return grants_; }
  // The "payload" argument as the page wrote it, for the commands that pass it on to pages unread
  // (the event area's emit and emit_to; then it is not in `body`). Null for other commands.
  const JsonText* payload_text() const { return payload_ ? &*payload_ : nullptr; }

  // Answers the call: a JSON text or an error text. Only the first answer counts. Answers may
  // come from any thread; the page receives them on the main thread. An invocation destroyed
  // unanswered tells its channel (`ReplyChannel::abandoned`).
  void respond(Result<std::string> answer);
  void resolve(const Json& value) { respond(value.dump()); }
  void reject(std::string error) { respond(std::unexpected(std::move(error))); }
  bool answered() const { return !channel_; }

 private:
  std::string command_;
  InvokeBody body_;
  ShellHandle shell_;
  std::string window_label_;
  std::string webview_label_;
  std::string page_url_;
  std::shared_ptr<ReplyChannel> channel_;
  std::any grants_;
  std::optional<JsonText> payload_;
};

// The program's handler of admitted own commands: true when it took the call.
using InvokeHandler = std::function<bool(PageInvocation)>;
// The program's setup routine: runs once after the configured windows exist.
using SetupHandler = std::function<Result<>(const ShellHandle&)>;

// ---------------------------------------------------------------------------------------
// Components: the shell's add-ons (single instance, start at login, deep links, ...).

class Component {
 public:
  virtual ~Component() = default;
  // The component's name as settings and command keys use it ("deep-link", "updater", ...).
  virtual std::string_view name() const = 0;
  // Called in the order the components were added, before any window exists. `settings`
  // is the component's entry of the context's settings, or null. A component may end the
  // process here (a second instance does).
  [[nodiscard]] virtual Result<> init(const ShellHandle& shell, const Json* settings) = 0;
  // A "plugin:<name>|<command>" call that admission let through; false when not handled.
  virtual bool handle_command(std::string_view /*command*/, PageInvocation& /*call*/) { return false; }
  // Clean-up before the process ends (in reverse order of init).
  virtual void on_exit() {}
};

// ---------------------------------------------------------------------------------------
// What the shell is given at its start (made from the program's application context).

struct ConfiguredWindow {
  std::string label;
  WindowOptions options;
};

// Decides one page command before any handler: the grants that admit it, or the refusal text.
struct AdmissionQuery {
  std::string_view key;  // "desktop_set_unread", "plugin:window|close"
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;        // as the web engine reports it
  const Json* arguments = nullptr;  // the call's arguments; none for a raw body
};
using AdmissionFn = std::function<Result<std::any>(const AdmissionQuery&)>;

// An embedded asset: bytes and MIME type; served under the shell's own scheme.
struct Asset {
  std::vector<uint8_t> bytes;
  std::string mime_type;
};
using AssetLookupFn = std::function<std::optional<Asset>(std::string_view path)>;

struct ShellContext {
  std::string product_name;               // "Quorvella"
  std::string identifier;                 // the application identifier
  std::string version;                    // "0.5.5"
  std::vector<ConfiguredWindow> windows;  // created in order when the loop starts
  std::map<std::string, Json> component_settings;
  std::vector<std::string> page_scripts;  // injected at document start, in order
  std::optional<RgbaImage> default_window_icon;
  AdmissionFn admit;
  AssetLookupFn asset;
  // What a window shows while its page does not load; a plain page when left empty.
  LoadFailurePage load_failure_page;
};

// The shell's own URL scheme for embedded content: "<kAppScheme>://localhost/<path>".
inline constexpr std::string_view kAppScheme = "qvapp";

class Backend;

class ShellBuilder {
 public:
  explicit ShellBuilder(std::unique_ptr<Backend> backend);
  // Builds on a core made beforehand: for the shell's test harness, which keeps the core to end it
  // (core_probe.h).
  explicit ShellBuilder(std::shared_ptr<ShellCore> core);
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;

  ShellBuilder& add_component(std::shared_ptr<Component> component);
  template <class T>
  ShellBuilder& manage_state(std::shared_ptr<T> value) {
    return manage_state_erased(typeid(T), std::shared_ptr<void>(value, value.get()));
  }
  ShellBuilder& invoke_handler(InvokeHandler handler);
  ShellBuilder& setup(SetupHandler handler);
  ShellBuilder& launch_args(std::vector<std::string> args, std::string working_directory);

  // Builds the shell, initialises the components in order, starts the event loop on this
  // thread, creates the configured windows, runs the setup routine once (once the loop has let
  // the windows' first pages start loading) and ends the process with the loop's exit code.
  // Returns only when the shell cannot be built or started.
  // A window that cannot be created, or a failed setup, ends the process with 101 and
  // "Failed to setup app: ..." on the error stream.
  std::string run(ShellContext context) &&;

  // For tests and tools: everything `run` does before the loop (components, windows, setup),
  // then hands back the handle instead of running the loop. Failures come back as errors; an
  // exit_app asked for meanwhile goes to the backend (headless records it) and ends the start
  // there, as it would end the process.
  [[nodiscard]] Result<ShellHandle> start(ShellContext context) &&;

 private:
  ShellBuilder& manage_state_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<ShellCore> core_;
};

}  // namespace qv::webshell
