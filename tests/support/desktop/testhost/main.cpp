// qv-shell-testhost: runs the shell with the GTK backend, one window and a test context, for the
// shell's integration tests and benchmarks. It reports what the shell hands it as lines on
// standard output:
//   READY                          setup has run
//   EVENT <name> <payload JSON>    a host listener (--listen NAME) received an event
//   WINDOW <kind>                  a window event of the window
//   TRAY <kind> <button> <state> <x>,<y>
//                                  a tray icon event (--tray), with the cursor position
//   MENU <id>                      a menu item was activated (--tray)
//   PERMISSION <kind> <uri>        a permission request of the web view
//
// Own commands (admitted for pages of --origin, default the origin of --url, and for the embedded
// page "qvapp://localhost/index.html", which with "?probe" titles its window by its own call):
//   test_echo {any}                answers its arguments; a raw body answers {"rawLength": n}
//   test_emit {"name", "payload", "bytes"?}
//                                  emits from a worker thread, then answers null; with `bytes` the
//                                  payload is frame-like: {"jpegBase64": <bytes characters>,
//                                  "sentAtMs": <time of the emit, ms since the epoch>}
//   test_emit {"name", "states": n, "holdMs"?}
//                                  emits n states {"i": 0..n-1} sent directly, from a worker thread
//                                  while the main thread waits for it, then keeps the main thread
//                                  busy `holdMs` more and answers {"busyUntilMs": <the time it ends,
//                                  ms since the epoch>}
//   test_fail {}                   rejects with "test failure"
//   test_window {"op": ...}        acts on the calling window: "title" {"title"}, "overlay" (a red
//                                  32 x 32 badge), "overlay_none", "attention", "attention_none"
// Shell commands of the window, event, app, webview, image, menu, tray and resources areas are
// admitted too; anything else is refused with "Command <key> not allowed by ACL".
#include "platform/webshell/gtk/gtk_backend.h"
#include "platform/webshell/page_scripts.h"
#include "platform/webshell/shell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace qv::webshell;

namespace {

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Options {
  std::string url = "about:blank";
  std::string origin;
  std::string label = "main";
  std::string title = "qv-testhost";
  WindowOptions window;
  bool cancel_close = false;
  bool tray = false;
  std::string permission = "default";
  std::vector<std::string> listen;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "qv-shell-testhost: %s\n", why.c_str());
  std::exit(2);
}

LogicalSize parse_size(const std::string& text) {
  auto x = text.find('x');
  if (x == std::string::npos) usage("size must be WxH: " + text);
  try {
    return {std::stod(text.substr(0, x)), std::stod(text.substr(x + 1))};
  } catch (...) {
    usage("size must be WxH: " + text);
  }
}

Options parse(int argc, char** argv) {
  Options o;
  o.window.inner_size = {800, 600};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--url")
      o.url = value();
    else if (a == "--origin")
      o.origin = value();
    else if (a == "--label")
      o.label = value();
    else if (a == "--title")
      o.title = value();
    else if (a == "--size")
      o.window.inner_size = parse_size(value());
    else if (a == "--min-size")
      o.window.min_inner_size = parse_size(value());
    else if (a == "--position") {
      auto s = parse_size(value());
      o.window.position = LogicalPosition{s.width, s.height};
    } else if (a == "--center")
      o.window.centered = true;
    else if (a == "--hidden")
      o.window.visible = false;
    else if (a == "--unfocused")
      o.window.focused = false;
    else if (a == "--undecorated")
      o.window.decorations = false;
    else if (a == "--transparent")
      o.window.transparent = true;
    else if (a == "--fixed-size")
      o.window.resizable = false;
    else if (a == "--on-top")
      o.window.always_on_top = true;
    else if (a == "--skip-taskbar")
      o.window.skip_taskbar = true;
    else if (a == "--no-activate")
      o.window.no_activate = true;
    else if (a == "--dark")
      o.window.theme = Theme::Dark;
    else if (a == "--cancel-close")
      o.cancel_close = true;
    else if (a == "--tray")
      o.tray = true;
    else if (a == "--permission")
      o.permission = value();
    else if (a == "--listen")
      o.listen.push_back(value());
    else
      usage("unknown argument " + a);
  }
  if (o.origin.empty()) {
    auto scheme = o.url.find("://");
    auto path = scheme == std::string::npos ? std::string::npos : o.url.find('/', scheme + 3);
    o.origin = path == std::string::npos ? o.url : o.url.substr(0, path);
  }
  o.window.url = o.url;
  o.window.title = o.title;
  return o;
}

// A 16 x 16 window icon: a dark rounded square with a light bar, enough to tell it apart.
RgbaImage test_icon() {
  RgbaImage img{std::vector<uint8_t>(16 * 16 * 4, 0), 16, 16};
  for (uint32_t y = 1; y < 15; ++y)
    for (uint32_t x = 1; x < 15; ++x) {
      bool corner = (x == 1 || x == 14) && (y == 1 || y == 14);
      if (corner) continue;
      uint8_t* p = &img.pixels[(y * 16 + x) * 4];
      bool bar = y >= 7 && y <= 8 && x >= 3 && x <= 12;
      p[0] = bar ? 240 : 11;
      p[1] = bar ? 240 : 13;
      p[2] = bar ? 240 : 16;
      p[3] = 255;
    }
  return img;
}

const std::set<std::string> kOwnCommands = {"test_echo", "test_emit", "test_fail", "test_window"};
const char* kAreas[] = {"plugin:window|", "plugin:event|", "plugin:app|",  "plugin:webview|",
                        "plugin:image|",  "plugin:menu|",  "plugin:tray|", "plugin:resources|"};

[[nodiscard]] Result<std::any> admit(const std::string& origin, const AdmissionQuery& q) {
  const std::string url(q.page_url);
  const bool from_origin = url == origin || url.starts_with(origin + "/") || url.starts_with("qvapp://localhost/");
  bool known = kOwnCommands.contains(std::string(q.key));
  for (const char* area : kAreas) known = known || q.key.starts_with(area);
  if (!from_origin || !known) return std::unexpected("Command " + std::string(q.key) + " not allowed by ACL");
  return std::any{};
}

bool handle(PageInvocation call) {
  const std::string& cmd = call.command();
  if (cmd == "test_echo") {
    if (call.is_raw())
      call.resolve(Json{{"rawLength", std::get<RawBody>(call.body()).size()}});
    else
      call.resolve(std::get<Json>(call.body()));
    return true;
  }
  if (cmd == "test_fail") {
    call.reject("test failure");
    return true;
  }
  if (cmd == "test_window") {
    const Json args = call.is_raw() ? Json::object() : std::get<Json>(call.body());
    auto window = call.shell().find_window(call.window_label());
    if (!window) {
      call.reject("window not found");
      return true;
    }
    const std::string op = args.value("op", "");
    Result<> done = std::unexpected("unknown op \"" + op + "\"");
    if (op == "title") {
      done = window->set_title(args.value("title", ""));
    } else if (op == "overlay") {
      RgbaImage badge{std::vector<uint8_t>(32 * 32 * 4, 0), 32, 32};
      for (size_t i = 0; i < badge.pixels.size(); i += 4) {
        badge.pixels[i] = 224;
        badge.pixels[i + 1] = 58;
        badge.pixels[i + 2] = 67;
        badge.pixels[i + 3] = 255;
      }
      done = window->set_overlay_icon(badge);
    } else if (op == "overlay_bad") {
      done = window->set_overlay_icon(RgbaImage{std::vector<uint8_t>(16, 0), 2, 2});
    } else if (op == "overlay_none") {
      done = window->set_overlay_icon(std::nullopt);
    } else if (op == "attention") {
      done = window->request_user_attention(UserAttention::Informational);
    } else if (op == "attention_none") {
      done = window->request_user_attention(std::nullopt);
    }
    if (done)
      call.resolve(nullptr);
    else
      call.reject(done.error());
    return true;
  }
  if (cmd == "test_emit") {
    const Json args = call.is_raw() ? Json::object() : std::get<Json>(call.body());
    if (!args.contains("name") || !args["name"].is_string()) {
      call.reject("missing \"name\"");
      return true;
    }
    std::string name = args["name"];
    if (args.contains("states") && args["states"].is_number_unsigned()) {
      ShellHandle shell = call.shell();
      const size_t states = args["states"];
      std::thread([shell, name, states] {
        for (size_t i = 0; i < states; ++i)
          (void)shell.emit_event(name, Json{{"i", i}}, EmitOptions{.first = true, .direct = true});
      }).join();
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("holdMs", 0)));
      call.resolve(Json{{"busyUntilMs", std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count()}});
      return true;
    }
    Json payload = args.value("payload", Json());
    const bool frame = args.contains("bytes") && args["bytes"].is_number_unsigned();
    if (frame) payload = Json{{"jpegBase64", std::string(args["bytes"].get<size_t>(), 'x')}};
    ShellHandle shell = call.shell();
    std::thread([shell, name, payload = std::move(payload), frame]() mutable {
      // A frame-like payload carries the time of its emission (milliseconds since the epoch),
      // so the page can time the delivery alone.
      if (frame)
        payload["sentAtMs"] = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()) /
                              1000.0;
      (void)shell.emit_event(name, payload);
    }).join();
    call.resolve(nullptr);
    return true;
  }
  return false;
}

const char* kind_name(WindowEvent::Kind k) {
  switch (k) {
    case WindowEvent::Kind::CloseRequested: return "CloseRequested";
    case WindowEvent::Kind::Destroyed: return "Destroyed";
    case WindowEvent::Kind::Focused: return "Focused";
    case WindowEvent::Kind::Unfocused: return "Unfocused";
    case WindowEvent::Kind::Moved: return "Moved";
    case WindowEvent::Kind::Resized: return "Resized";
  }
  return "?";
}

const char* tray_kind(TrayIconEvent::Kind k) {
  switch (k) {
    case TrayIconEvent::Kind::Click: return "Click";
    case TrayIconEvent::Kind::DoubleClick: return "DoubleClick";
    case TrayIconEvent::Kind::Enter: return "Enter";
    case TrayIconEvent::Kind::Move: return "Move";
    case TrayIconEvent::Kind::Leave: return "Leave";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  ShellContext context;
  context.product_name = "Quorvella Test Host";
  context.identifier = "ru.quorvella.testhost";
  context.version = "0.0.1";
  context.windows.push_back({o.label, o.window});
  for (std::string_view s : page_api_scripts()) context.page_scripts.emplace_back(s);
  context.default_window_icon = test_icon();
  context.admit = [origin = o.origin](const AdmissionQuery& q) { return admit(origin, q); };
  context.asset = [](std::string_view path) -> std::optional<Asset> {
    if (path != "/index.html") return std::nullopt;
    // With "?probe" in its URL the page titles its window with the answer to its own call.
    std::string page = R"(<!doctype html><html><body>embedded<script>
      if (location.search === "?probe")
        quorvella.invoke("test_window", {op: "title", title: "embedded: admitted"})
          .catch(e => quorvella.invoke("test_window", {op: "title", title: "embedded: " + e}));
      </script></body></html>)";
    return Asset{{page.begin(), page.end()}, "text/html"};
  };

  std::vector<std::string> args(argv, argv + argc);
  char cwd[4096] = {};
  (void)!getcwd(cwd, sizeof cwd);

  // The test host always offers the web engine's fake microphone and camera.
  ShellBuilder builder(qv::webshell::gtk::make_backend({.mock_capture_devices = true}));
  builder.invoke_handler(handle);
  builder.launch_args(args, cwd);
  builder.setup([o](const ShellHandle& shell) -> Result<> {
    for (const auto& name : o.listen)
      shell.listen_event(name, [](const Event& e) { say("EVENT " + e.name + " " + e.payload.dump()); });
    auto window = shell.find_window(o.label);
    if (!window) return std::unexpected("no window " + o.label);
    window->watch_window_events([cancel = o.cancel_close](const WindowEvent& e) {
      say(std::string("WINDOW ") + kind_name(e.kind()));
      if (cancel && e.kind() == WindowEvent::Kind::CloseRequested) {
        e.prevent_close();
        say("CLOSE_CANCELLED");
      }
    });
    (void)window->with_native_webview([permission = o.permission](NativeWebView& view) {
      (void)view.add_permission_requested([permission](PermissionRequest& request) {
        say("PERMISSION " + std::to_string(request.kind().value_or(-1)) + " " + request.uri().value_or("?"));
        if (permission == "allow") (void)request.set_state(PermissionState::Allow);
        if (permission == "deny") (void)request.set_state(PermissionState::Deny);
      });
    });
    if (o.tray) {
      auto open = shell.create_menu_item({"open", "Открыть", true, std::nullopt});
      auto quit = shell.create_menu_item({"quit", "Выход", true, "CmdOrCtrl+Q"});
      if (!open || !quit) return std::unexpected("menu items: " + (open ? quit.error() : open.error()));
      auto menu = shell.create_menu("tray-menu", {*open, *quit});
      if (!menu) return std::unexpected(menu.error());
      TrayIconSpec spec;
      spec.id = "qv-testhost-tray";
      spec.tooltip = "Quorvella test tray";
      spec.menu = *menu;
      spec.menu_on_left_click = false;
      spec.on_menu_event = [](const ShellHandle& s, const MenuEvent& e) {
        say("MENU " + e.id);
        if (e.id == "quit") s.exit_app(0);
      };
      spec.on_tray_icon_event = [](const TrayIcon&, const TrayIconEvent& e) {
        say(std::string("TRAY ") + tray_kind(e.kind) + " " +
            (e.button == MouseButton::Left    ? "Left"
             : e.button == MouseButton::Right ? "Right"
                                              : "Middle") +
            " " + (e.button_state == ButtonState::Down ? "Down" : "Up") + " " + std::to_string(e.position.x) + "," +
            std::to_string(e.position.y));
      };
      if (auto tray = shell.create_tray_icon(std::move(spec)); !tray) return std::unexpected(tray.error());
    }
    say("READY");
    return {};
  });
  std::string error = std::move(builder).run(std::move(context));
  std::fprintf(stderr, "qv-shell-testhost: %s\n", error.c_str());
  return 1;
}
