// The desktop harness for integration and end-to-end tests: the dev service, child processes
// (the client or the shell's test host), the X display (windows, their properties, input,
// the tray, screenshots) and the dev service's remote control of pages.
//
// Every call that can fail gives an error text that says what was awaited and what was seen;
// tests turn it into a failure with ASSERT_TRUE(r) << r.error(). Timeouts are explicit.
// The tests run under scripts/test (Xvfb + icewm, DISPLAY exported); `display()` fails clearly
// when DISPLAY is unset.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::e2e {

using Json = nlohmann::ordered_json;
template <class T = void>
using Result = std::expected<T, std::string>;
using Millis = std::chrono::milliseconds;

// The test environment (set by ctest for every qv_test).
std::string source_dir();  // QV_SOURCE_DIR
std::string binary_dir();  // QV_BINARY_DIR
// DISPLAY, or an error saying the test needs the test desktop.
[[nodiscard]] Result<std::string> display();
// A fresh, empty folder under the build folder's "e2e-tmp/<name>", for a child's HOME and XDG dirs.
[[nodiscard]] Result<std::string> scratch_dir(std::string_view name);
// Polls `done` every 20 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done, Millis timeout);

// ---------------------------------------------------------------------------------------
// Child processes

struct ProcessOptions {
  std::vector<std::string> argv = {};           // argv[0] is the program's path
  std::map<std::string, std::string> env = {};  // added to (or replacing in) this process's environment
  std::optional<std::string> working_directory = {};
};

// A child process whose standard output is collected line by line and whose standard error is
// kept. Ended (SIGTERM, then SIGKILL) when the object goes.
class Process {
 public:
  [[nodiscard]] static Result<Process> spawn(ProcessOptions options);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  pid_t pid() const;
  bool running() const;
  // The exit code (128 + signal number when a signal ended it), waiting up to `timeout`.
  [[nodiscard]] Result<int> wait(Millis timeout);
  // SIGTERM, up to `grace` for the exit, then SIGKILL. Gives the exit code.
  int terminate(Millis grace = Millis(3000));
  // The first line of standard output (from line `from` on) that contains `text`.
  [[nodiscard]] Result<std::string> wait_for_line(std::string_view text, Millis timeout, size_t from = 0);
  std::vector<std::string> lines() const;
  std::string stderr_text() const;

  struct State;  // the child's pid, output and reader threads

 private:
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The resident memory of process `pid` in MiB; with `group`, of every process in its process group
// (a child started by Process and the helpers it started: a web view's web and network processes).
double resident_mib(pid_t pid, bool group = true);
// The WebKit web processes that `parent` started.
std::vector<pid_t> web_processes(pid_t parent);

// ---------------------------------------------------------------------------------------
// The dev service

class DevService {
 public:
  // Starts quorvella-devservice from the build tree on `port` (0: any free port) with the pages
  // of the source tree, and waits until it listens (for a port in use, until it is free, up to
  // a minute).
  [[nodiscard]] static Result<DevService> start(int port = 47800);
  int port() const { return port_; }
  std::string origin() const;         // "http://127.0.0.1:<port>"
  std::string second_origin() const;  // "http://localhost:<port>": the same server, another origin
  std::string url(std::string_view path_and_query) const { return origin() + std::string(path_and_query); }
  Process& process() { return process_; }

 private:
  DevService(Process process, int port) : process_(std::move(process)), port_(port) {}
  Process process_;
  int port_ = 0;
};

// Plain HTTP to the loopback interface (for the remote control and the tests' own checks).
struct HttpReply {
  int status = 0;
  std::string body;
};
[[nodiscard]] Result<HttpReply> http_get(int port, std::string_view path, Millis timeout = Millis(35000));
[[nodiscard]] Result<HttpReply> http_post(int port, std::string_view path, std::string_view json_body,
                                          Millis timeout = Millis(35000));

// ---------------------------------------------------------------------------------------
// The remote control: make a page of the dev service invoke through the real bridge.

// A page call's outcome: resolved with a value, or rejected with the error text it got.
struct Answer {
  bool resolved = false;
  Json value;         // when resolved
  std::string error;  // when rejected
};

class Control {
 public:
  explicit Control(int devservice_port) : port_(devservice_port) {}

  // Waits until the page client `target` has loaded (its "hello"), optionally with a URL that
  // contains `url_part`, and is polling for work.
  [[nodiscard]] Result<> wait_for_client(std::string_view target, Millis timeout = Millis(20000),
                                         std::string_view url_part = {});
  // Has the page call `window.quorvella.invoke(command, args)` and waits for the outcome.
  [[nodiscard]] Result<Answer> invoke(std::string_view target, std::string_view command,
                                      const Json& args = Json::object(), Millis timeout = Millis(10000));
  // The same with a raw byte body.
  [[nodiscard]] Result<Answer> invoke_raw(std::string_view target, std::string_view command,
                                          const std::vector<uint8_t>& body, Millis timeout = Millis(10000));
  // Has the page listen for `event` (its deliveries are reported from then on).
  [[nodiscard]] Result<> listen(std::string_view target, std::string_view event, Millis timeout = Millis(10000));
  // Evaluates `script` in the page (a Promise is awaited); its value, or the exception as error.
  [[nodiscard]] Result<Json> eval(std::string_view target, std::string_view script, Millis timeout = Millis(10000));
  // The payload of the first `event` the page received from report number `from` on (see mark()).
  [[nodiscard]] Result<Json> wait_event(std::string_view target, std::string_view event, Millis timeout = Millis(10000),
                                        size_t from = 0);
  // Every report of the page so far, oldest first (fetches what is new).
  [[nodiscard]] Result<std::vector<Json>> reports(std::string_view target);
  // The number of reports of `target` so far: pass it to wait_event to see only later events.
  size_t mark(std::string_view target);
  [[nodiscard]] Result<> reset();

 private:
  [[nodiscard]] Result<Answer> await_answer(std::string_view target, uint64_t id, Millis timeout);
  [[nodiscard]] Result<> fetch(std::string_view target, Millis wait);
  int port_;
  std::map<std::string, std::vector<Json>, std::less<>> seen_;
};

// ---------------------------------------------------------------------------------------
// The X display

using XWindow = unsigned long;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int center_x() const { return x + width / 2; }
  int center_y() const { return y + height / 2; }
  bool operator==(const Rect&) const = default;
};

// One icon image of _NET_WM_ICON: width x height pixels, each 0xAARRGGBB.
struct NetIcon {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
  uint32_t at(uint32_t x, uint32_t y) const { return argb[size_t(y) * width + x]; }
};

class Display {
 public:
  // The test desktop's display, or another one named (":151", a nested desktop's).
  [[nodiscard]] static Result<Display> open(std::string_view name = {});
  Display(Display&&) noexcept;
  Display& operator=(Display&&) noexcept;
  ~Display();

  // Managed top-level windows (_NET_CLIENT_LIST), oldest first.
  std::vector<XWindow> client_windows();
  // A managed window of process `pid` (by _NET_WM_PID) whose title contains `title_part`
  // (any title when empty) and that is mapped, waiting up to `timeout`.
  [[nodiscard]] Result<XWindow> wait_for_window(pid_t pid, std::string_view title_part = {},
                                                Millis timeout = Millis(20000));
  // The same among windows of any process, including unmapped ones when `mapped_only` is false.
  [[nodiscard]] Result<XWindow> find_window(pid_t pid, std::string_view title_part, bool mapped_only);

  [[nodiscard]] Result<std::string> title(XWindow w);
  std::optional<pid_t> pid(XWindow w);
  bool is_viewable(XWindow w);
  // The client area and the frame (decorations included, as the WM drew them), in root coordinates.
  [[nodiscard]] Result<Rect> client_rect(XWindow w);
  [[nodiscard]] Result<Rect> frame_rect(XWindow w);
  // The root's children, bottom of the stack first: managed windows' frames and override-redirect
  // windows (which no window manager lists or frames).
  std::vector<XWindow> top_level_windows();
  // The root's child that holds `w` (its frame, for a managed window; `w` itself otherwise).
  XWindow top_level_of(XWindow w);
  // A mapped override-redirect window of process `pid` whose title contains `title_part`.
  [[nodiscard]] Result<XWindow> wait_for_unmanaged_window(pid_t pid, std::string_view title_part,
                                                          Millis timeout = Millis(20000));
  bool override_redirect(XWindow w);
  // WM_CLASS: the instance name and the class.
  std::optional<std::pair<std::string, std::string>> wm_class(XWindow w);
  // Destroys the window as another program would (XDestroyWindow), and waits until it is gone.
  void destroy_window(XWindow w);
  // Raises the window's frame above every other top-level window, override-redirect ones too, and
  // announces the new stacking (_NET_CLIENT_LIST_STACKING), as a window manager that raises with
  // XRaiseWindow does.
  void raise_as_window_manager(XWindow w);
  // _NET_WM_STATE atom names ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN", ...).
  std::vector<std::string> net_wm_state(XWindow w);
  bool has_state(XWindow w, std::string_view atom_name);
  // _NET_WM_WINDOW_TYPE atom names.
  std::vector<std::string> window_types(XWindow w);
  // The images of _NET_WM_ICON, largest first; empty when none is set.
  std::vector<NetIcon> icons(XWindow w);
  // The urgency hint of WM_HINTS.
  bool urgent(XWindow w);
  std::optional<XWindow> active_window();
  // Whether the window's motif hints ask for no decorations.
  std::optional<bool> decorated(XWindow w);
  // The colour on screen at root coordinates (x, y), as 0xRRGGBB.
  [[nodiscard]] Result<uint32_t> pixel(int x, int y);

  // Asks the window manager to close the window, as the user's close would (_NET_CLOSE_WINDOW).
  void request_close(XWindow w);
  // Asks the window manager to show, raise and focus the window (_NET_ACTIVE_WINDOW).
  void activate(XWindow w);

  // Input through XTest.
  void move_pointer(int x, int y);
  void button(int button, bool down);
  void click(int x, int y, int button = 1);
  void double_click(int x, int y, int button = 1);
  // Presses the left button at (x, y), holds it while a page's drag region asks the host to move
  // the window, moves the pointer by (dx, dy) in ten steps and releases it.
  void drag(int x, int y, int dx, int dy);
  // A key by its X keysym name ("Escape", "a", "F8", "Control_L").
  [[nodiscard]] Result<> key(std::string_view keysym_name, bool down);
  [[nodiscard]] Result<> tap(std::string_view keysym_name);
  void sync();

  // The tray icon embedded in the window manager's tray: the XEmbed window whose title contains
  // `title_part` (the shell sets it to the tray icon's tooltip at creation), waiting up to `timeout`.
  [[nodiscard]] Result<Rect> wait_for_tray_icon(std::string_view title_part, Millis timeout = Millis(15000));

  void* raw() const { return display_; }

 private:
  explicit Display(void* display) : display_(display) {}
  void* display_ = nullptr;
};

// Saves a screenshot of the whole screen to <build>/screenshots/<name>.png; gives the path. The
// test desktop's screen, or that of the display named.
[[nodiscard]] Result<std::string> screenshot(std::string_view name, std::string_view display_name = {});

// ---------------------------------------------------------------------------------------
// Launching the client or the test host

// The environment every web-view process under test gets: a private HOME and XDG folders under
// scratch_dir(name), and the WebKitGTK settings this machine needs (see README.md).
std::map<std::string, std::string> app_env(const std::string& scratch);

struct App {
  Process process;
  XWindow window = 0;  // the first mapped window of the process
};
// Starts `argv` with app_env(scratch_dir(name)) plus `extra_env`, and waits for its first window
// whose title contains `title_part`.
[[nodiscard]] Result<App> launch_app(std::string_view name, std::vector<std::string> argv,
                                     std::map<std::string, std::string> extra_env = {},
                                     std::string_view title_part = {}, Millis timeout = Millis(30000));

// What an end-to-end test of the dev-origin client stands on: the test desktop, the dev service
// with a fresh remote control, and an X connection of the test's own.
struct ClientDesk {
  std::string client;  // the dev-origin client's path
  DevService service;
  Control control;
  Display x;

  [[nodiscard]] static Result<ClientDesk> open();
  // Starts the client (with `extra_args`, and `extra_env` beside app_env) in a fresh HOME under
  // scratch_dir(name) and waits until its chat page polls the remote control.
  [[nodiscard]] Result<App> launch(std::string_view name, std::vector<std::string> extra_args = {},
                                   Millis timeout = Millis(30000), std::map<std::string, std::string> extra_env = {});
};

// The built programs (paths in the build tree).
std::string devservice_path();
std::string testhost_path();
// The client of the dev origin, when the build has it (else empty).
std::string dev_client_path();

}  // namespace qv::e2e
