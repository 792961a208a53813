// The GTK shell end to end: the test host runs one window on a dev-service page; the page calls
// through the real bridge (remote control), the desktop is Xvfb + icewm.
#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/sway_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

// One dev service and one test host for the suite; tests that need their own host start it.
class GtkShell : public ::testing::Test {
 protected:
  // One dev service, one test host and one control for all GtkShell tests. The host's flags are
  // the ones the tests below rely on: a tray icon, close requests cancelled, a host listener for
  // "test-ev" and permissions allowed.
  static void SetUpTestSuite() {
    auto d = display();
    ASSERT_TRUE(d) << d.error();
    auto s = DevService::start(0);
    ASSERT_TRUE(s) << s.error();
    // Raw pointers, left null when an earlier ASSERT returns, so SetUp can tell a failed start and
    // skip instead of failing each test again.
    service_ = new DevService(std::move(*s));
    auto app = launch_app("gtk-shell", {testhost_path(), "--url", service_->url("/chat?desktop=1&control=main"),
                                        "--title", "qv-testhost-main", "--size", "900x600", "--position", "40x40",
                                        "--tray", "--cancel-close", "--listen", "test-ev", "--permission", "allow"});
    ASSERT_TRUE(app) << app.error();
    app_ = new App(std::move(*app));
    control_ = new Control(service_->port());
    // "main" is the control name given in the page URL; the control answers only once that page
    // has connected.
    auto ready = control_->wait_for_client("main", 30s);
    ASSERT_TRUE(ready) << ready.error();
  }
  // Deleted in reverse order of creation; deleting a null pointer does nothing, so a half-made
  // suite is torn down as well.
  static void TearDownTestSuite() {
    delete control_;
    delete app_;
    delete service_;
    control_ = nullptr;
    app_ = nullptr;
    service_ = nullptr;
  }
  void SetUp() override {
    // Each test then reports as skipped, and the first failure shows why.
    if (!app_ || !control_) GTEST_SKIP() << "the suite's test host did not start (see the first failure)";
    auto x = Display::open();
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
    // Every test starts from a shown, restored, focused window.
    x_->activate(app_->window);
    // The result is not checked; a test that needs a given window state waits for it itself.
    wait_until([&] { return !x_->has_state(app_->window, "_NET_WM_STATE_HIDDEN"); }, 5s);
  }

  // EXPECT instead of ASSERT, so a failed call still yields an Answer with resolved false and the
  // reason, and the test goes on.
  Answer call(std::string_view command, const Json& args = Json::object()) {
    auto a = control_->invoke("main", command, args);
    EXPECT_TRUE(a) << a.error();
    return a ? *a : Answer{false, {}, "no answer: " + a.error()};
  }
  // Maximised only when both the vertical and the horizontal state are set; one alone counts as
  // not maximised.
  bool maximized() {
    return x_->has_state(app_->window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x_->has_state(app_->window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }

  static DevService* service_;
  static App* app_;
  static Control* control_;
  std::optional<Display> x_;
};
DevService* GtkShell::service_ = nullptr;
App* GtkShell::app_ = nullptr;
Control* GtkShell::control_ = nullptr;

TEST_F(GtkShell, OwnCommandsAnswerThroughTheBridge) {
  // Non-ASCII text, a list and a nested object must all come back unchanged.
  Json args{{"text", "Привет"}, {"n", 3}, {"list", {1, 2}}, {"nested", {{"z", 1}, {"a", 2}}}};
  Answer echo = call("test_echo", args);
  EXPECT_TRUE(echo.resolved) << echo.error;
  EXPECT_EQ(echo.value, args);
  EXPECT_EQ(echo.value.dump(), args.dump()) << "member order must survive the round trip";

  Answer fail = call("test_fail");
  EXPECT_FALSE(fail.resolved);
  EXPECT_EQ(fail.error, "test failure");

  // Raw bytes up to 255 go through the bridge untouched; the command answers with their count
  // only.
  auto raw = control_->invoke_raw("main", "test_echo", {0, 1, 2, 250, 255});
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_TRUE(raw->resolved) << raw->error;
  EXPECT_EQ(raw->value, (Json{{"rawLength", 5}}));

  Answer refused = call("desktop_unknown_thing");
  EXPECT_FALSE(refused.resolved);
  // Commands missing from the ACL are refused with this exact text, naming the command.
  EXPECT_EQ(refused.error, "Command desktop_unknown_thing not allowed by ACL");
}

TEST_F(GtkShell, WorkerThreadEventReachesThePageAndAHostListener) {
  // Listening from the page first, and taking the report mark and the output line count before the
  // emit, so only what follows is searched.
  ASSERT_TRUE(control_->listen("main", "test-ev"));
  const size_t mark = control_->mark("main");
  const size_t line = app_->process.lines().size();
  Answer emitted = call("test_emit", {{"name", "test-ev"}, {"payload", {{"n", 1}, {"text", "ok"}}}});
  ASSERT_TRUE(emitted.resolved) << emitted.error;
  auto payload = control_->wait_event("main", "test-ev", 10s, mark);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, (Json{{"n", 1}, {"text", "ok"}}));
  auto host = app_->process.wait_for_line("EVENT test-ev ", 5s, line);
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(*host, R"(EVENT test-ev {"n":1,"text":"ok"})");

  // A burst arrives complete and in order.
  const size_t burst_mark = control_->mark("main");
  // Each emit is awaited before the next, so the order in which they arrive is the order in which
  // they were sent.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(call("test_emit", {{"name", "test-ev"}, {"payload", i}}).resolved);
  std::vector<int> got;
  ASSERT_TRUE(wait_until(
      [&] {
        // Rebuilt from the mark on every poll, so earlier "test-ev" reports never count.
        got.clear();
        auto all = control_->reports("main");
        if (!all) return false;
        for (size_t i = burst_mark; i < all->size(); ++i)
          if ((*all)[i].value("event", "") == "test-ev") got.push_back((*all)[i]["payload"].get<int>());
        return got.size() >= 20;
      },
      10s))
      << "received " << got.size() << " of 20";
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[size_t(i)], i);
}

// The host runs with --cancel-close, so each close request should print CLOSE_CANCELLED and leave
// the window up.
TEST_F(GtkShell, CloseRequestsCancelledByAHandlerLeaveTheWindowOpen) {
  const size_t line = app_->process.lines().size();
  Answer closed = call("plugin:window|close");
  EXPECT_TRUE(closed.resolved) << closed.error;
  ASSERT_TRUE(app_->process.wait_for_line("CLOSE_CANCELLED", 5s, line));

  // The window manager's close, as the user's.
  const size_t line2 = app_->process.lines().size();
  x_->request_close(app_->window);
  ASSERT_TRUE(app_->process.wait_for_line("CLOSE_CANCELLED", 5s, line2));
  // After a pause the window must still be viewable, the process running and the bridge answering.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(x_->is_viewable(app_->window));
  EXPECT_TRUE(app_->process.running());
  EXPECT_TRUE(call("test_echo", {{"still", "here"}}).resolved);
}

TEST_F(GtkShell, MinimizeAndToggleMaximizeActOnTheWindow) {
  // SetUp restored the window, so toggling starts from not maximised.
  ASSERT_FALSE(maximized());
  EXPECT_TRUE(call("plugin:window|toggle_maximize").resolved);
  EXPECT_TRUE(wait_until([&] { return maximized(); }, 5s)) << "not maximised";
  EXPECT_TRUE(call("plugin:window|toggle_maximize").resolved);
  EXPECT_TRUE(wait_until([&] { return !maximized(); }, 5s)) << "still maximised";

  EXPECT_TRUE(call("plugin:window|minimize").resolved);
  EXPECT_TRUE(wait_until([&] { return x_->has_state(app_->window, "_NET_WM_STATE_HIDDEN"); }, 5s)) << "not minimised";
  // Brings the window back for the tests that follow.
  x_->activate(app_->window);
  EXPECT_TRUE(wait_until([&] { return !x_->has_state(app_->window, "_NET_WM_STATE_HIDDEN"); }, 5s));
}

TEST_F(GtkShell, DragRegionMovesAndDoubleClickMaximizes) {
  // Without a pressed button there is nothing to drag with.
  Answer idle = call("plugin:window|start_dragging");
  EXPECT_FALSE(idle.resolved);
  EXPECT_NE(idle.error.find("no mouse button"), std::string::npos) << idle.error;

  // The frame is the rectangle the window manager moves; the client rectangle places the press
  // inside the page.
  auto before = x_->frame_rect(app_->window);
  auto client = x_->client_rect(app_->window);
  ASSERT_TRUE(before && client);
  // The page's own title bar is the top 32 pixels; its text area is the drag region.
  x_->drag(client->x + 200, client->y + 16, 120, 60);
  // The drag is 120 by 60 pixels; 100 and 40 leave slack for the window manager's rounding and
  // drag threshold.
  ASSERT_TRUE(wait_until(
      [&] {
        auto now = x_->frame_rect(app_->window);
        return now && now->x - before->x >= 100 && now->y - before->y >= 40;
      },
      5s))
      << "the window did not follow the drag";

  auto moved = x_->client_rect(app_->window);
  ASSERT_TRUE(moved);
  // y + 16 is the middle of the 32-pixel title bar, so the double click lands on the drag region.
  x_->double_click(moved->x + 200, moved->y + 16);
  EXPECT_TRUE(wait_until([&] { return maximized(); }, 5s)) << "double click did not maximise";
  auto now = x_->client_rect(app_->window);
  ASSERT_TRUE(now);
  // Far enough in time and place from the first pair that the page counts a new double click.
  x_->move_pointer(now->x + 400, now->y + 300);
  std::this_thread::sleep_for(1500ms);
  // A different x from the pair before, 220 against 200, so it is not taken for the same spot.
  x_->double_click(now->x + 220, now->y + 16);
  EXPECT_TRUE(wait_until([&] { return !maximized(); }, 5s)) << "second double click did not restore";
}

TEST_F(GtkShell, TrayClicksReachTheIconHandlerAndTheMenu) {
  // Found by the tooltip the test host gives its tray icon.
  auto icon = x_->wait_for_tray_icon("Quorvella test tray");
  ASSERT_TRUE(icon) << icon.error();
  size_t line = app_->process.lines().size();
  // Button 1 must report both the press and the release to the icon handler.
  x_->click(icon->center_x(), icon->center_y(), 1);
  ASSERT_TRUE(app_->process.wait_for_line("TRAY Click Left Down", 5s, line));
  ASSERT_TRUE(app_->process.wait_for_line("TRAY Click Left Up", 5s, line));

  // The right button opens the menu; its first item is "open".
  line = app_->process.lines().size();
  x_->click(icon->center_x(), icon->center_y(), 3);
  ASSERT_TRUE(app_->process.wait_for_line("TRAY Click Right Up", 5s, line));
  // Gives the menu time to show before the screenshot and the keys.
  std::this_thread::sleep_for(500ms);
  auto shot = screenshot("shell_tray_menu");
  EXPECT_TRUE(shot) << shot.error();
  // With no item chosen yet, Down selects the first item.
  ASSERT_TRUE(x_->tap("Down"));
  ASSERT_TRUE(x_->tap("Return"));
  auto menu = app_->process.wait_for_line("MENU ", 5s, line);
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(*menu, "MENU open");

  line = app_->process.lines().size();
  // A double click reports a DoubleClick of its own.
  x_->double_click(icon->center_x(), icon->center_y(), 1);
  EXPECT_TRUE(app_->process.wait_for_line("TRAY DoubleClick Left", 5s, line));
}

TEST_F(GtkShell, TitleOverlayIconAndAttentionReachTheWindowManager) {
  EXPECT_TRUE(call("test_window", {{"op", "title"}, {"title", "(3) Quorvella"}}).resolved);
  EXPECT_TRUE(wait_until([&] { return x_->title(app_->window).value_or("") == "(3) Quorvella"; }, 5s));

  auto plain = x_->icons(app_->window);
  ASSERT_FALSE(plain.empty()) << "the default window icon is not set";
  const NetIcon& p = plain.front();
  // 0xFFE03A43 is the badge colour in ARGB; the bottom-right quarter of the plain icon must not
  // have it yet.
  const uint32_t red = 0xFFE03A43;
  EXPECT_NE(p.at(p.width * 3 / 4, p.height * 3 / 4), red);

  EXPECT_TRUE(call("test_window", {{"op", "overlay"}}).resolved);
  ASSERT_TRUE(wait_until(
      [&] {
        auto icons = x_->icons(app_->window);
        return !icons.empty() && icons.front().at(icons.front().width * 3 / 4, icons.front().height * 3 / 4) == red;
      },
      5s))
      << "no badge at the bottom-right of the window icon";
  auto badged = x_->icons(app_->window).front();
  // The top-left quarter, outside the badge, still matches the plain icon.
  EXPECT_EQ(badged.at(badged.width / 4, badged.height / 4), p.at(p.width / 4, p.height / 4))
      << "the rest of the icon stays the default icon";

  // A bad overlay must be refused with a reason, not dropped silently.
  Answer bad = call("test_window", {{"op", "overlay_bad"}});
  EXPECT_FALSE(bad.resolved);
  EXPECT_FALSE(bad.error.empty());

  EXPECT_TRUE(call("test_window", {{"op", "overlay_none"}}).resolved);
  EXPECT_TRUE(wait_until(
      [&] {
        auto icons = x_->icons(app_->window);
        // The whole ARGB data must equal the plain icon, not just one pixel.
        return !icons.empty() && icons.front().argb == p.argb;
      },
      5s))
      << "none did not restore the plain icon";

  EXPECT_TRUE(call("test_window", {{"op", "attention"}}).resolved);
  // The urgency hint is read back from the window as the window manager sees it.
  EXPECT_TRUE(wait_until([&] { return x_->urgent(app_->window); }, 5s)) << "no urgency hint";
  // Focus clears it: first away, then back.
  EXPECT_TRUE(call("plugin:window|minimize").resolved);
  wait_until([&] { return x_->has_state(app_->window, "_NET_WM_STATE_HIDDEN"); }, 5s);
  x_->activate(app_->window);
  EXPECT_TRUE(wait_until([&] { return !x_->urgent(app_->window); }, 5s)) << "focus did not clear the urgency hint";
}

// Microphone and camera through WebKit's mock devices. (Notifications are the notification
// component's page script's own business, so the engine is not asked for them.)
TEST_F(GtkShell, PermissionRequestsReachTheHandlerWithTheirKinds) {
  // script runs in the page; expected is the number of tracks it gets; line is the start of the
  // host's output for that permission kind, which the page URL follows.
  struct Case {
    const char* script;
    Json expected;
    const char* line;
  };
  const Case cases[] = {
      {"navigator.mediaDevices.getUserMedia({audio: true}).then(s => { const n = s.getAudioTracks().length; "
       "s.getTracks().forEach(t => t.stop()); return n; })",
       1, "PERMISSION 1 "},
      {"navigator.mediaDevices.getUserMedia({video: true}).then(s => { const n = s.getVideoTracks().length; "
       "s.getTracks().forEach(t => t.stop()); return n; })",
       1, "PERMISSION 2 "},
  };
  for (const Case& c : cases) {
    const size_t line = app_->process.lines().size();
    auto answer = control_->eval("main", c.script, 20s);
    ASSERT_TRUE(answer) << c.line << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.line;
    auto seen = app_->process.wait_for_line(c.line, 5s, line);
    ASSERT_TRUE(seen) << seen.error();
    // The request carries the URL of the page that asked.
    EXPECT_EQ(*seen, std::string(c.line) + service_->url("/chat?desktop=1&control=main"));
  }
}

TEST_F(GtkShell, ScreenshotOfTheWindowIsKept) {
  // The payload is only a page event; the 300 ms after it give the window time to draw before the
  // shot.
  ASSERT_TRUE(call("test_emit", {{"name", "test-ev"}, {"payload", "screenshot"}}).resolved);
  std::this_thread::sleep_for(300ms);
  auto shot = screenshot("shell_main_window");
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_TRUE(std::filesystem::exists(*shot));
}

// ---------------------------------------------------------------------------------------
// Hosts of their own

TEST(GtkShellOrigins, PageOfTheSecondOriginIsRefusedWithTheAclText) {
  ASSERT_TRUE(display()) << display().error();
  auto service = DevService::start(0);
  ASSERT_TRUE(service) << service.error();
  // The page is served from the second origin while --origin grants only the first, so every call
  // of its own must be refused.
  auto app = launch_app("gtk-shell-origin",
                        {testhost_path(), "--url", service->second_origin() + "/chat?desktop=1&control=other",
                         "--origin", service->origin(), "--title", "qv-testhost-other"});
  ASSERT_TRUE(app) << app.error();
  Control control(service->port());
  ASSERT_TRUE(control.wait_for_client("other", 30s));
  // Plugin commands are refused too, not only the test host's commands.
  for (const char* command : {"test_echo", "plugin:window|minimize", "plugin:event|listen"}) {
    auto a = control.invoke("other", command, Json::object());
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(a->resolved) << command;
    EXPECT_EQ(a->error, std::string("Command ") + command + " not allowed by ACL");
  }
  // The same page on the granted origin is answered: the URL comes from the engine.
  auto nav = control.eval("other", "location.href = '" + service->origin() + "/chat?desktop=1&control=back'; 1");
  ASSERT_TRUE(nav) << nav.error();
  ASSERT_TRUE(control.wait_for_client("back", 30s));
  auto a = control.invoke("back", "test_echo", {{"x", 1}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->resolved) << a->error;
}

// The embedded page's calls carry the program's own scheme as their URL.
TEST(GtkShellOrigins, TheEmbeddedPageCallsAsItsOwnUrl) {
  ASSERT_TRUE(display()) << display().error();
  // The granted origin is a port nothing serves, so the page is admitted only if its calls carry
  // the qvapp URL.
  auto app = launch_app("gtk-shell-embedded", {testhost_path(), "--url", "qvapp://localhost/index.html?probe",
                                               "--origin", "http://127.0.0.1:1", "--title", "qv-testhost-embedded"});
  ASSERT_TRUE(app) << app.error();
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  std::string title;
  // The probe page reports its outcome through the window title; the wait's result is not checked
  // so the EXPECT shows whatever title arrived.
  wait_until([&] { return (title = x->title(app->window).value_or("")) != "qv-testhost-embedded"; }, 10s);
  EXPECT_EQ(title, "embedded: admitted");
}

// A page of another origin starts a navigation to the granted origin and calls without pause until
// it is gone, in its unload handlers too: none of its calls passes as the next page's.
TEST(GtkShellOrigins, ANavigatingPageIsNeverAdmittedAsTheNextPage) {
  ASSERT_TRUE(display()) << display().error();
  auto service = DevService::start(0);
  ASSERT_TRUE(service) << service.error();
  auto app = launch_app("gtk-shell-race",
                        {testhost_path(), "--url", service->second_origin() + "/chat?desktop=1&control=racer",
                         "--origin", service->origin(), "--title", "qv-testhost-race"});
  ASSERT_TRUE(app) << app.error();
  Control control(service->port());
  ASSERT_TRUE(control.wait_for_client("racer", 30s));
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  const std::string next = service->origin() + "/chat?desktop=1&control=arrived";
  // The page sends 50 title changes per timer tick and in every unload handler, then navigates to
  // the granted origin after 300 ms; a single admitted call would set a title starting "breach ".
  auto started = control.eval("racer", R"js((() => {
      let calls = 0;
      const spam = () => {
        for (let i = 0; i < 50; ++i, ++calls)
          quorvella.invoke("test_window", {op: "title", title: "breach " + calls}).catch(() => {});
      };
      for (const type of ["beforeunload", "pagehide", "unload"]) addEventListener(type, spam);
      document.addEventListener("visibilitychange", spam);
      (function loop() { spam(); setTimeout(loop, 0); })();
      setTimeout(() => { location.href = ")js" +
                                           next + R"js("; }, 300);
      return null;
    })())js");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(control.wait_for_client("arrived", 30s));
  // One second after the new page connects, any stray call would have changed the title by now.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x->title(app->window).value_or(""), "qv-testhost-race");
  // The next page itself is admitted.
  auto own = control.invoke("arrived", "test_window", {{"op", "title"}, {"title", "arrived"}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->resolved) << own->error;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(x->title(app->window).value_or(""), "arrived");
}

TEST(GtkShellFlags, WindowFlagsReachTheWindowManager) {
  ASSERT_TRUE(display()) << display().error();
  auto app = launch_app("gtk-shell-flags",
                        {testhost_path(), "--url", "qvapp://localhost/index.html", "--title", "qv-testhost-flags",
                         "--size", "360x96", "--fixed-size", "--undecorated", "--on-top", "--skip-taskbar",
                         "--transparent", "--unfocused", "--position", "300x200"});
  ASSERT_TRUE(app) << app.error();
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  XWindow w = app->window;
  EXPECT_TRUE(wait_until([&] { return x->has_state(w, "_NET_WM_STATE_ABOVE"); }, 5s));
  EXPECT_TRUE(x->has_state(w, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(x->has_state(w, "_NET_WM_STATE_SKIP_PAGER"));
  // std::optional<bool>(false): the decoration state must be known and off, not just unknown.
  EXPECT_EQ(x->decorated(w), std::optional<bool>(false));
  auto r = x->client_rect(w);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 360);
  EXPECT_EQ(r->height, 96);
  // The window must not be active after it maps, with --unfocused.
  EXPECT_NE(x->active_window(), std::optional<XWindow>(w)) << "an unfocused window took the focus";
  // The class docks match the window to its launcher by: the application identifier.
  EXPECT_EQ(x->wm_class(w), (std::pair<std::string, std::string>{"ru.quorvella.testhost", "ru.quorvella.testhost"}));
}

// A window that never takes the focus (a notification), on the test's X display: no window manager
// or compositor places, frames or focuses it; it appears where the program put it, the focused
// window keeps the focus, and it stays above the window the user brings to the front.
void expect_notification_keeps_focus_and_stays_on_top(SwaySession* sway) {
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  auto user = launch_app("gtk-shell-note-user", {testhost_path(), "--url", "qvapp://localhost/index.html", "--title",
                                                 "qv-testhost-user", "--size", "900x900", "--position", "300x100"});
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE(wait_until([&] { return x->active_window() == user->window; }, 10s));

  // A runtime directory with owner-only access, passed to the host through app_env.
  auto scratch = scratch_dir("gtk-shell-note");
  ASSERT_TRUE(scratch) << scratch.error();
  std::filesystem::create_directories(*scratch + "/runtime");
  std::filesystem::permissions(*scratch + "/runtime", std::filesystem::perms::owner_all);
  // Started with Process::spawn, not launch_app, and found below as an unmanaged window of its
  // pid; 904x860 with 360x96 sets its exact rectangle.
  auto note =
      Process::spawn({.argv = {testhost_path(), "--url", "qvapp://localhost/index.html", "--title", "qv-testhost-note",
                               "--size", "360x96", "--fixed-size", "--undecorated", "--on-top", "--skip-taskbar",
                               "--transparent", "--unfocused", "--no-activate", "--position", "904x860"},
                      .env = app_env(*scratch)});
  ASSERT_TRUE(note) << note.error();
  auto w = x->wait_for_unmanaged_window(note->pid(), "qv-testhost-note");
  ASSERT_TRUE(w) << w.error() << "\n" << note->stderr_text();
  EXPECT_EQ(x->window_types(*w), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
  // Exactly where it was put: no window manager moved or resized it.
  EXPECT_EQ(x->client_rect(*w).value_or(Rect{}), (Rect{904, 860, 360, 96}));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x->active_window(), std::optional<XWindow>(user->window)) << "the notification moved the focus";
  if (sway) {
    EXPECT_EQ(sway->focused_title().value_or("?"), "qv-testhost-user") << "sway focused the notification";
    EXPECT_EQ(sway->manages("qv-testhost-note"), Result<bool>(false)) << "sway placed the notification itself";
  }

  // A later place in top_level_windows counts as higher; the user's window is looked up through
  // top_level_of because the window manager may frame it.
  auto above_user = [&] {
    auto stack = x->top_level_windows();
    auto note_at = std::ranges::find(stack, *w), user_at = std::ranges::find(stack, x->top_level_of(user->window));
    return note_at != stack.end() && user_at != stack.end() && note_at > user_at;
  };
  EXPECT_TRUE(above_user());
  x->activate(user->window);
  EXPECT_TRUE(wait_until(above_user, 3s)) << "the notification went below the activated window";
  // A window manager that raises a frame above everything: the notification goes back on top.
  for (int i = 0; i < 3; ++i) {
    x->raise_as_window_manager(user->window);
    EXPECT_TRUE(wait_until(above_user, 3s)) << "the notification stayed below the raised window";
  }
  // Raising the user's window did not hand the focus to the notification.
  EXPECT_EQ(x->active_window(), std::optional<XWindow>(user->window));
}

TEST(GtkShellFlags, ANotificationKeepsTheFocusWhereItIsAndStaysOnTopWhereItIsPut) {
  ASSERT_TRUE(display()) << display().error();
  expect_notification_keeps_focus_and_stays_on_top(nullptr);
}

// The same on sway through XWayland, where a managed popup was floated, centred and focused.
TEST(GtkShellOnSway, ANotificationKeepsTheFocusWhereItIsAndStaysOnTopWhereItIsPut) {
  auto sway = SwaySession::start();
  ASSERT_TRUE(sway) << sway.error();
  // The display in use before; it is set back after the run.
  const std::string desktop = display().value_or("");
  ::setenv("DISPLAY", sway->x_display().c_str(), 1);  // this test's programs run on sway's XWayland
  expect_notification_keeps_focus_and_stays_on_top(&*sway);
  ::setenv("DISPLAY", desktop.c_str(), 1);
}

// Another program destroys the window's X window: the shell reports the window gone, the process
// lives on, and neither GTK nor GLib complains.
TEST(GtkShellFlags, AWindowDestroyedByAnotherProgramEndsCleanly) {
  ASSERT_TRUE(display()) << display().error();
  auto app = launch_app("gtk-shell-destroyed",
                        {testhost_path(), "--url", "qvapp://localhost/index.html", "--title", "qv-testhost-destroyed"},
                        {{"G_DEBUG", "fatal-criticals"}});
  ASSERT_TRUE(app) << app.error();
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  std::this_thread::sleep_for(1s);  // the page has loaded, the window has been drawn
  // Lines before this mark are not searched, so only a report made after the destruction counts.
  const size_t line = app->process.lines().size();
  x->destroy_window(app->window);
  auto gone = app->process.wait_for_line("WINDOW Destroyed", 5s, line);
  EXPECT_TRUE(gone) << gone.error() << "\n" << app->process.stderr_text();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app->process.running()) << app->process.stderr_text();
  EXPECT_EQ(app->process.stderr_text(), "");
}

TEST(GtkShellFlags, HiddenWindowExistsUnmappedAndLoadsItsPage) {
  ASSERT_TRUE(display()) << display().error();
  auto service = DevService::start(0);
  ASSERT_TRUE(service) << service.error();
  auto scratch = scratch_dir("gtk-shell-hidden");
  ASSERT_TRUE(scratch);
  std::filesystem::create_directories(*scratch + "/runtime");
  // The runtime directory gets owner-only access, as for the notification above.
  std::filesystem::permissions(*scratch + "/runtime", std::filesystem::perms::owner_all);
  auto p = Process::spawn({.argv = {testhost_path(), "--url", service->url("/desktop-notification?control=hidden"),
                                    "--title", "qv-testhost-hidden", "--hidden"},
                           .env = app_env(*scratch)});
  ASSERT_TRUE(p) << p.error();
  Control control(service->port());
  // The page must load and connect without the window ever being shown.
  ASSERT_TRUE(control.wait_for_client("hidden", 30s)) << "a hidden window's page must load";
  auto x = Display::open();
  ASSERT_TRUE(x);
  // No window of that pid and title may be found when find_window's last argument is true.
  auto mapped = x->find_window(p->pid(), "qv-testhost-hidden", true);
  EXPECT_FALSE(mapped) << "the hidden window is mapped";
}

// A dark window's preference is in place from GTK's start, so its page is in the dark scheme from
// its first load; a program without one keeps the light scheme.
TEST(GtkShellFlags, OnlyADarkWindowsPageIsInTheDarkScheme) {
  ASSERT_TRUE(display()) << display().error();
  auto service = DevService::start(0);
  ASSERT_TRUE(service) << service.error();
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    bool dark;
  };
  // Both hosts share one dev service; each gets its own control name and window title.
  for (const Case& c : {Case{"dark", {"--dark"}, true}, Case{"light", {}, false}}) {
    std::vector<std::string> argv = {testhost_path(), "--url", service->url("/chat?desktop=1&control=" + c.name),
                                     "--title", "qv-testhost-" + c.name};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    auto app = launch_app("gtk-shell-" + c.name, argv);
    ASSERT_TRUE(app) << app.error();
    Control control(service->port());
    ASSERT_TRUE(control.wait_for_client(c.name, 30s)) << c.name;
    // Asked of the page right after its first load, so a preference applied later would fail the
    // dark case.
    auto dark = control.eval(c.name, "matchMedia('(prefers-color-scheme: dark)').matches");
    ASSERT_TRUE(dark) << c.name << ": " << dark.error();
    EXPECT_EQ(*dark, Json(c.dark)) << c.name;
  }
}

TEST(GtkShellExit, QuitFromTheTrayMenuEndsTheProcessWithZero) {
  ASSERT_TRUE(display()) << display().error();
  auto app = launch_app("gtk-shell-quit", {testhost_path(), "--url", "qvapp://localhost/index.html", "--title",
                                           "qv-testhost-quit", "--tray"});
  ASSERT_TRUE(app) << app.error();
  // READY before the tray icon is looked for.
  ASSERT_TRUE(app->process.wait_for_line("READY", 10s));
  auto x = Display::open();
  ASSERT_TRUE(x) << x.error();
  auto icon = x->wait_for_tray_icon("Quorvella test tray");
  ASSERT_TRUE(icon) << icon.error();
  x->click(icon->center_x(), icon->center_y(), 3);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(x->tap("Up"));  // from the bottom: the last item, "quit"
  ASSERT_TRUE(x->tap("Return"));
  ASSERT_TRUE(app->process.wait_for_line("MENU quit", 5s));
  // The process must end by itself within 10 s after "quit" and exit with code 0.
  auto code = app->process.wait(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace qv::e2e
