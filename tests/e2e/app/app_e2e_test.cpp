// The client of the dev origin on the test desktop: its windows, tray and menu, second launches
// and deep links, the init script, quitting, the access rules and the permission policy.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/launcher_listener.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/sni_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desk = e2e::ClientDesk::open();
    ASSERT_TRUE(desk) << desk.error();
    desk_.emplace(std::move(*desk));
    client_ = desk_->client;
    service_ = &desk_->service;
    control_ = &desk_->control;
    x_ = &desk_->x;
  }

  static std::string test_name() {
    return std::string("app-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Starts the client in its own fresh HOME and waits until its chat page polls the control.
  void launch(std::vector<std::string> extra_args = {}) {
    auto app = desk_->launch(test_name(), std::move(extra_args));
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    // launch_app made this folder the client's HOME and XDG base.
    scratch_ = (std::filesystem::path(e2e::binary_dir()) / "e2e-tmp" / test_name()).string();
  }

  // A second launch of the client in the first one's environment; gives its exit code.
  int second_launch(std::vector<std::string> args, std::map<std::string, std::string> extra_env = {}) {
    std::vector<std::string> argv{client_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = e2e::app_env(scratch_);
    for (auto& [k, v] : extra_env) env[k] = v;
    auto p = e2e::Process::spawn({.argv = argv, .env = env});
    EXPECT_TRUE(p) << p.error();
    if (!p) return -1;
    auto code = p->wait(20s);
    EXPECT_TRUE(code) << code.error();
    return code ? *code : -1;
  }

  // The client's viewable windows: managed ones, and the override-redirect notification popup.
  std::vector<e2e::XWindow> shown_windows() {
    std::vector<e2e::XWindow> found;
    for (e2e::XWindow w : x_->client_windows()) {
      if (x_->pid(w) == app_->process.pid() && x_->is_viewable(w)) found.push_back(w);
    }
    for (e2e::XWindow w : x_->top_level_windows()) {
      if (x_->override_redirect(w) && x_->pid(w) == app_->process.pid() && x_->is_viewable(w)) found.push_back(w);
    }
    return found;
  }

  e2e::Answer invoke(std::string_view target, std::string_view command, const e2e::Json& args = e2e::Json::object()) {
    auto answer = control_->invoke(target, command, args);
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : e2e::Answer{};
  }

  bool main_shown() { return x_->is_viewable(app_->window); }

  // After a navigation the document that went away may still hold a long poll, and a job handed
  // to it is lost: such calls are asked again (they change nothing when repeated).
  e2e::Result<e2e::Answer> invoke_after_navigation(std::string_view command, const e2e::Json& args) {
    e2e::Result<e2e::Answer> answer = std::unexpected(std::string("not asked"));
    for (int attempt = 0; attempt < 4 && !answer; ++attempt) answer = control_->invoke("chat", command, args, 4s);
    return answer;
  }
  e2e::Result<e2e::Json> eval_after_navigation(std::string_view script) {
    e2e::Result<e2e::Json> value = std::unexpected(std::string("not asked"));
    for (int attempt = 0; attempt < 4 && !value; ++attempt) value = control_->eval("chat", script, 4s);
    return value;
  }

  // The engine asks only on a user's gesture: a click on a page-wide button makes the request.
  std::string request_notification_permission() {
    auto armed = eval_after_navigation(R"js((() => {
      const b = document.createElement("button");
      b.style.cssText = "position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999;opacity:0.01";
      window.qvPermission = "pending";
      b.onclick = () => {
        b.remove();
        Notification.requestPermission().then(p => { window.qvPermission = p; },
                                              e => { window.qvPermission = "error " + e; });
      };
      document.body.appendChild(b);
      return null;
    })())js");
    EXPECT_TRUE(armed) << armed.error();
    auto rect = x_->client_rect(app_->window);
    EXPECT_TRUE(rect) << rect.error();
    if (!armed || !rect) return "";
    x_->click(rect->center_x(), rect->center_y());
    std::string outcome = "pending";
    e2e::wait_until(
        [&] {
          auto value = control_->eval("chat", "window.qvPermission", 2s);
          if (value && value->is_string()) outcome = value->get<std::string>();
          return outcome != "pending";
        },
        10s);
    return outcome;
  }

  // Asks for the microphone and camera; "granted" or "refused: <error name>".
  static constexpr const char* media = R"js(
    navigator.mediaDevices.getUserMedia({audio: true, video: true})
      .then(s => { s.getTracks().forEach(t => t.stop()); return "granted"; },
            e => "refused: " + e.name))js";

  std::string client_;
  std::string scratch_;
  std::optional<e2e::ClientDesk> desk_;
  e2e::DevService* service_ = nullptr;
  e2e::Control* control_ = nullptr;
  e2e::Display* x_ = nullptr;
  std::optional<e2e::App> app_;
};

TEST_F(AppEndToEnd, MainShowsTheChatFocusedWithThePopupHiddenAndTheTrayIcon) {
  launch();
  EXPECT_TRUE(e2e::wait_until([&] { return x_->active_window() == app_->window; }, 10s));
  EXPECT_EQ(shown_windows(), std::vector<e2e::XWindow>{app_->window});
  auto tray = x_->wait_for_tray_icon("Quorvella");
  EXPECT_TRUE(tray) << tray.error();
  (void)e2e::screenshot(test_name());
}

TEST_F(AppEndToEnd, TheInitScriptSetsTheStorageKeys) {
  launch();
  auto keys = control_->eval("chat",
                             "[localStorage.getItem('qv-push-enabled'), "
                             "localStorage.getItem('qv-desktop-notifications-v2')]");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(*keys, e2e::Json::array({"1", "1"}));
  (void)e2e::screenshot(test_name());
}

TEST_F(AppEndToEnd, ClosingMainHidesItAndTheTrayIconBringsItBack) {
  launch();
  auto tray = x_->wait_for_tray_icon("Quorvella");
  ASSERT_TRUE(tray) << tray.error();
  x_->request_close(app_->window);
  ASSERT_TRUE(e2e::wait_until([&] { return !main_shown(); }, 10s));
  EXPECT_TRUE(app_->process.running());
  EXPECT_TRUE(x_->wait_for_tray_icon("Quorvella", 2s));

  x_->click(tray->center_x(), tray->center_y(), 1);
  EXPECT_TRUE(e2e::wait_until([&] { return main_shown(); }, 10s));
}

TEST_F(AppEndToEnd, TheTrayMenuQuitsWithZero) {
  launch();
  auto tray = x_->wait_for_tray_icon("Quorvella");
  ASSERT_TRUE(tray) << tray.error();
  x_->click(tray->center_x(), tray->center_y(), 3);
  std::this_thread::sleep_for(700ms);
  (void)e2e::screenshot(test_name() + "-menu");
  // Down twice selects the second item, "Закрыть приложение".
  ASSERT_TRUE(x_->tap("Down"));
  ASSERT_TRUE(x_->tap("Down"));
  ASSERT_TRUE(x_->tap("Return"));
  auto code = app_->process.wait(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

// The session bus the programs this test starts will use; the test's own again at its end.
class SessionBusForChildren {
 public:
  explicit SessionBusForChildren(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusForChildren() {
    if (old_)
      setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> old_;
};

// On a desktop that shows StatusNotifierItems (the test's watcher and host on a private bus), the
// item's Activate and its menu's "open" bring the hidden main window back, focused, as the
// XEmbed icon's left click does.
TEST_F(AppEndToEnd, OnAStatusNotifierDesktopTheItemBringsMainBack) {
  auto bus = e2e::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error();
  auto host = e2e::SniHost::start(bus->address());
  ASSERT_TRUE(host) << host.error();
  SessionBusForChildren uses(bus->address());
  launch();
  auto item = (*host)->wait_for_registration(0);
  ASSERT_TRUE(item) << item.error();
  auto shown_and_focused = [&] { return main_shown() && x_->active_window() == app_->window; };

  x_->request_close(app_->window);
  ASSERT_TRUE(e2e::wait_until([&] { return !main_shown(); }, 10s));
  auto activated = (*host)->call_item(*item, "Activate", g_variant_new("(ii)", 1200, 1000));
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_TRUE(e2e::wait_until(shown_and_focused, 10s));
  std::this_thread::sleep_for(1s);
  (void)e2e::screenshot(test_name());

  x_->request_close(app_->window);
  ASSERT_TRUE(e2e::wait_until([&] { return !main_shown(); }, 10s));
  auto clicked = (*host)->call_menu(*item, "Event", g_variant_new_parsed("(1, 'clicked', <0>, @u 0)"));
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(e2e::wait_until(shown_and_focused, 10s));
}

TEST_F(AppEndToEnd, ASecondLaunchEndsWithZeroAndShowsMain) {
  launch();
  x_->request_close(app_->window);
  ASSERT_TRUE(e2e::wait_until([&] { return !main_shown(); }, 10s));
  EXPECT_EQ(second_launch({}), 0);
  EXPECT_TRUE(e2e::wait_until([&] { return main_shown(); }, 10s));
}

TEST_F(AppEndToEnd, ASecondLaunchWithALinkOpensItsPageInMain) {
  launch();
  EXPECT_EQ(second_launch({"quorvella://chat/42?a=1#top"}), 0);
  auto ready = control_->wait_for_client("chat", 20s, "/chat/42?a=1");
  EXPECT_TRUE(ready) << ready.error();
  auto url = eval_after_navigation("location.pathname + location.search + location.hash");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "/chat/42?a=1");
}

// Clicking a link while the client is not running starts it with the link as its argument.
TEST_F(AppEndToEnd, AFirstLaunchWithALinkOpensItsPageInMain) {
  launch({"quorvella://chat/42?a=1#top"});
  auto ready = control_->wait_for_client("chat", 20s, "/chat/42?a=1");
  EXPECT_TRUE(ready) << ready.error();
  auto url = eval_after_navigation("location.pathname + location.search + location.hash");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "/chat/42?a=1");
  EXPECT_TRUE(main_shown());
}

TEST_F(AppEndToEnd, ASecondLaunchWithoutAUsableDisplayStillHandsItsLinkOver) {
  launch();
  int n = 0;
  for (std::string display : {":4321", ""}) {
    const std::string path = "/chat/" + std::to_string(++n);
    EXPECT_EQ(second_launch({"quorvella:/" + path}, {{"DISPLAY", display}}), 0) << "DISPLAY=" << display;
    auto ready = control_->wait_for_client("chat", 20s, path);
    EXPECT_TRUE(ready) << "DISPLAY=" << display << ": " << ready.error();
  }
}

// Connections that another process of the user holds open and idle.
TEST_F(AppEndToEnd, IdleConnectionsToTheInstanceDoNotHoldUpASecondLaunch) {
  launch();
  const std::filesystem::path socket = scratch_ + "/runtime/ru.quorvella.desktop.sock";
  // The build folder may make the path too long for a socket address: reach it through its folder.
  int dir = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::string short_path = "/proc/self/fd/" + std::to_string(dir) + "/" + socket.filename().string();
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, short_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    idle.push_back(fd);
  }
  EXPECT_EQ(second_launch({"quorvella://chat/11"}), 0);
  auto ready = control_->wait_for_client("chat", 20s, "/chat/11");
  EXPECT_TRUE(ready) << ready.error();
  for (int fd : idle) ::close(fd);
  ::close(dir);
}

// An instance that is quitting still holds its lock but listens no more: a launch meanwhile
// waits for it and becomes the running instance.
TEST_F(AppEndToEnd, ALaunchWhileTheInstanceQuitsWaitsAndBecomesTheInstance) {
  auto scratch = e2e::scratch_dir(test_name());
  ASSERT_TRUE(scratch) << scratch.error();
  std::filesystem::create_directories(*scratch + "/runtime");
  std::filesystem::permissions(*scratch + "/runtime", std::filesystem::perms::owner_all);
  int lock = ::open((*scratch + "/runtime/ru.quorvella.desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto p = e2e::Process::spawn({.argv = {client_}, .env = e2e::app_env(*scratch)});
  ASSERT_TRUE(p) << p.error();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(p->running()) << p->stderr_text();
  ::close(lock);  // the quitting instance ends
  auto window = x_->wait_for_window(p->pid(), {}, 30s);
  EXPECT_TRUE(window) << window.error() << "\n" << p->stderr_text();
  EXPECT_TRUE(control_->wait_for_client("chat", 30s));
}

TEST_F(AppEndToEnd, AStartAtLoginBehavesLikeAnyStartAndQuitEndsWithZero) {
  launch({"--autostart"});
  EXPECT_TRUE(main_shown());
  EXPECT_TRUE(std::filesystem::exists(scratch_ + "/config/autostart/ru.quorvella.desktop.desktop"));
  EXPECT_TRUE(invoke("chat", "desktop_set_unread", {{"count", 2}}).resolved);
  // The process may end before the page hears the answer.
  (void)control_->invoke("chat", "desktop_quit", e2e::Json::object(), 3s);
  auto code = app_->process.wait(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

TEST_F(AppEndToEnd, PermissionsAreGrantedToTheServiceAndEveryCommandRefusedElsewhere) {
  launch();

  auto got = control_->eval("chat", media, 20s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "granted");
  EXPECT_EQ(request_notification_permission(), "granted");

  // The same page on the second origin, in "main".
  // Navigates a moment later, so that the answer of this call is reported before the page goes.
  auto navigating = control_->eval(
      "chat", "setTimeout(() => { location.href = '" + service_->second_origin() + "/chat?desktop=1'; }, 300); null");
  ASSERT_TRUE(navigating) << navigating.error();
  auto moved = control_->wait_for_client("chat", 20s, "localhost");
  ASSERT_TRUE(moved) << moved.error();
  auto host = eval_after_navigation("location.host");
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(*host, "localhost:" + std::to_string(service_->port()));
  for (std::string command : {"desktop_set_unread", "desktop_quit", "notification_permission_state"}) {
    auto answer = invoke_after_navigation(command, {{"count", 1}});
    ASSERT_TRUE(answer) << command << ": " << answer.error();
    EXPECT_FALSE(answer->resolved) << command;
    EXPECT_EQ(answer->error, "Command " + command + " not allowed by ACL");
  }
  got = eval_after_navigation(media);
  ASSERT_TRUE(got) << got.error();
  EXPECT_NE(*got, "granted");
  EXPECT_EQ(request_notification_permission(), "denied");
  EXPECT_TRUE(app_->process.running());
}

// WebKit resolves every "*.localhost" name to the loopback interface, so any local process can serve
// "http://qvapp.localhost:<port>/": such a page is an ordinary remote page (here the dev service's
// own chat page reached under that name) and gets nothing.
TEST_F(AppEndToEnd, APageUnderTheLoopbackNameOfTheAppHostIsRefusedEverything) {
  launch();
  const std::string port = std::to_string(service_->port());
  auto navigating = control_->eval(
      "chat", "setTimeout(() => { location.href = 'http://qvapp.localhost:" + port + "/chat?desktop=1'; }, 300); null");
  ASSERT_TRUE(navigating) << navigating.error();
  auto moved = control_->wait_for_client("chat", 20s, "qvapp.localhost");
  ASSERT_TRUE(moved) << moved.error();
  auto host = eval_after_navigation("location.host");
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(*host, "qvapp.localhost:" + port);
  const std::string title_before = x_->title(app_->window).value_or("?");
  for (std::string command : {"desktop_set_unread", "desktop_capture_sources", "desktop_show_main", "desktop_quit",
                              "plugin:window|minimize", "plugin:event|listen", "plugin:app|version"}) {
    auto answer = invoke_after_navigation(command, {{"count", 5}, {"event", "x"}, {"handler", 1}});
    ASSERT_TRUE(answer) << command << ": " << answer.error();
    EXPECT_FALSE(answer->resolved) << command;
    EXPECT_EQ(answer->error, "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(x_->title(app_->window).value_or("?"), title_before);
  EXPECT_TRUE(app_->process.running());
}

// A frame of another origin inside the service page, allowed the microphone and camera by its
// element: it has no page API, a message forged after the API's shape reaches nothing, and its
// media requests are denied; once it is gone, the service page's own are granted. (The engine
// remembers a page's decisions, so the frame asks first.)
TEST_F(AppEndToEnd, AFrameOfAnotherOriginGetsNoBridgeAndNoMedia) {
  launch();
  const std::string title_before = x_->title(app_->window).value_or("?");
  auto probe = control_->eval("chat",
                              R"js(new Promise(resolve => {
      addEventListener("message", function on(e) {
        if (!e.data || !e.data.frameProbe) return;
        removeEventListener("message", on);
        resolve(e.data.frameProbe);
      });
      const f = document.createElement("iframe");
      f.id = "probe";
      f.allow = "microphone; camera";
      f.src = ")js" + service_->second_origin() +
                                  R"js(/static/frame-probe.html";
      document.body.appendChild(f);
    }))js",
                              30s);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->value("api", ""), "undefined");
  EXPECT_EQ(probe->value("native", ""), "undefined");
  EXPECT_EQ(probe->value("parentApi", ""), "blocked");
  EXPECT_EQ(probe->value("forged", ""), "refused: TypeError");
  EXPECT_EQ(probe->value("media", ""), "refused: NotAllowedError");

  auto removed = control_->eval("chat", "document.getElementById('probe').remove(); null");
  ASSERT_TRUE(removed) << removed.error();
  auto own = control_->eval("chat", media, 20s);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, "granted");
  EXPECT_EQ(x_->title(app_->window).value_or("?"), title_before);
}

// A normal start, use and quit with GLib's criticals made fatal: neither GTK nor GLib complains.
TEST_F(AppEndToEnd, StartUseAndQuitWithoutACriticalOrWarning) {
  auto app = desk_->launch(test_name(), {}, 30s, {{"G_DEBUG", "fatal-criticals"}});
  ASSERT_TRUE(app) << app.error();
  app_.emplace(std::move(*app));
  auto tray = x_->wait_for_tray_icon("Quorvella");
  ASSERT_TRUE(tray) << tray.error();
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(invoke("chat", "notify_message", {{"title", "t"}, {"body", "b"}}).resolved);
    EXPECT_TRUE(invoke("chat", "desktop_notification_hide").resolved);
    EXPECT_TRUE(invoke("chat", "notify_message", {{"title", "t2"}, {"body", "b2"}}).resolved);
    EXPECT_TRUE(invoke("chat", "desktop_set_unread", {{"count", 3 + round}}).resolved);
    EXPECT_TRUE(invoke("chat", "desktop_tray_show").resolved);
    EXPECT_TRUE(invoke("chat", "desktop_show_main").resolved);
    EXPECT_TRUE(invoke("chat", "desktop_set_unread", {{"count", 0}}).resolved);
    x_->request_close(app_->window);
    ASSERT_TRUE(e2e::wait_until([&] { return !main_shown(); }, 10s));
    x_->click(tray->center_x(), tray->center_y(), 1);
    ASSERT_TRUE(e2e::wait_until([&] { return main_shown(); }, 10s));
  }
  // The process may end before the page hears the answer.
  (void)control_->invoke("chat", "desktop_quit", e2e::Json::object(), 3s);
  auto code = app_->process.wait(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << app_->process.stderr_text();
  const std::string err = app_->process.stderr_text();
  for (const char* what : {"CRITICAL", "WARNING", "assertion"}) EXPECT_EQ(err.find(what), std::string::npos) << err;
}

// Another program destroys the main window's X window: the client forgets it, and the tray icon, a
// second launch and the tray popup's way back make it again, loading the chat.
TEST_F(AppEndToEnd, MainDestroyedByAnotherProgramComesBackWhenShown) {
  launch();
  auto tray = x_->wait_for_tray_icon("Quorvella");
  ASSERT_TRUE(tray) << tray.error();
  auto destroy_main = [&] {
    x_->destroy_window(app_->window);
    // Only the tray icon stays: no window of the client is shown.
    ASSERT_TRUE(e2e::wait_until([&] { return shown_windows().empty(); }, 10s));
    EXPECT_TRUE(app_->process.running());
    ASSERT_TRUE(control_->reset());
  };
  auto main_back = [&](const char* how) {
    auto w = x_->wait_for_window(app_->process.pid(), {}, 20s);
    ASSERT_TRUE(w) << how << ": " << w.error();
    app_->window = *w;
    EXPECT_TRUE(e2e::wait_until([&] { return x_->active_window() == app_->window; }, 10s)) << how;
    auto ready = control_->wait_for_client("chat", 30s);
    ASSERT_TRUE(ready) << how << ": " << ready.error();
  };

  destroy_main();
  x_->click(tray->center_x(), tray->center_y(), 1);
  main_back("tray icon");

  destroy_main();
  EXPECT_EQ(second_launch({}), 0);
  main_back("second launch");

  // Made again, it is the configured main window: close to tray hides it.
  x_->request_close(app_->window);
  EXPECT_TRUE(e2e::wait_until([&] { return !main_shown(); }, 10s));
  EXPECT_TRUE(app_->process.running());
  const std::string err = app_->process.stderr_text();
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
}

// The launcher badge as a dock hears it, for the launcher entry that matches the main window.
TEST_F(AppEndToEnd, TheLauncherBadgeFollowsTheUnreadCountForTheEntryThatMatchesTheWindow) {
  auto bus = e2e::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error();
  qv::test::LauncherListener dock(bus->address());
  ASSERT_EQ(dock.error(), "");
  SessionBusForChildren uses(bus->address());
  launch();

  const std::filesystem::path entry_path = scratch_ + "/data/applications/ru.quorvella.desktop.desktop";
  std::ifstream in(entry_path);
  ASSERT_TRUE(in) << entry_path;
  std::map<std::string, std::string> entry;
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) entry[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto window_class = x_->wm_class(app_->window);
  ASSERT_TRUE(window_class);
  EXPECT_EQ(entry["StartupWMClass"], window_class->second) << "docks could not match the window to its launcher";
  EXPECT_EQ(entry["Name"], "Quorvella");
  EXPECT_EQ(entry["Exec"], client_);
  EXPECT_TRUE(std::filesystem::exists(entry["Icon"])) << entry["Icon"];

  ASSERT_TRUE(invoke("chat", "desktop_set_unread", {{"count", 3}}).resolved);
  const std::string app_uri = "application://" + entry_path.filename().string();
  std::optional<qv::test::LauncherUpdate> update;
  // The count, then the attention request.
  for (int i = 0; i < 2; ++i) update = dock.next(10s);
  ASSERT_TRUE(update) << "no launcher badge";
  EXPECT_EQ(update->app_uri, app_uri);
  EXPECT_EQ(update->count, 3);
  EXPECT_EQ(update->count_visible, true);
  EXPECT_EQ(update->urgent, true);

  ASSERT_TRUE(invoke("chat", "desktop_set_unread", {{"count", 0}}).resolved);
  update = dock.next(10s);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->app_uri, app_uri);
  EXPECT_EQ(update->count_visible, false);
}

TEST(AppWithoutDisplay, EndsWith101AndSaysWhy) {
  const std::string client = e2e::dev_client_path();
  ASSERT_FALSE(client.empty()) << "this build has no client of the dev origin";
  auto scratch = e2e::scratch_dir("app-no-display");
  ASSERT_TRUE(scratch) << scratch.error();
  std::filesystem::create_directories(*scratch + "/runtime");
  std::filesystem::permissions(*scratch + "/runtime", std::filesystem::perms::owner_all);
  auto env = e2e::app_env(*scratch);
  env["DISPLAY"] = ":4321";  // no such display
  auto p = e2e::Process::spawn({.argv = {client}, .env = env});
  ASSERT_TRUE(p) << p.error();
  auto code = p->wait(20s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 101);
  EXPECT_NE(p->stderr_text().find("failed to run Quorvella desktop"), std::string::npos) << p->stderr_text();
}

}  // namespace
