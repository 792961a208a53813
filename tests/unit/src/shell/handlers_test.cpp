// The main window, tray and menu handlers, and the web-view permission policy.
#include "src/shell/deep_links.h"
#include "src/shell/main_window.h"
#include "src/shell/permission_policy.h"
#include "src/shell/setup.h"
#include "tests/unit/src/shell/app_fixture.h"

namespace qv::testing {
namespace {

using webshell::ButtonState;
using webshell::MouseButton;
using webshell::PermissionState;
using webshell::TrayIconEvent;

// Builds a tray event with only kind, button and button state set; every other field keeps its
// default.
TrayIconEvent tray_event(TrayIconEvent::Kind kind, MouseButton button, ButtonState state) {
  TrayIconEvent event;
  event.kind = kind;
  event.button = button;
  event.button_state = state;
  return event;
}

// Each case starts from main minimized and hidden. Only a left-button release of a single click
// shows, restores and focuses it. Presses, other buttons, double clicks and pointer movement leave
// it hidden.
TEST_F(AppShellTest, OnlyALeftButtonReleaseOnTheTrayIconShowsMain) {
  ASSERT_TRUE(start());
  // The assembled shell makes one tray, and its id addresses the events.
  const std::string tray = backend().trays()[0].id;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {tray_event(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up), true},
      {tray_event(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down), false},
      {tray_event(TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up), false},
      {tray_event(TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up), false},
      {tray_event(TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up), false},
      {tray_event(TrayIconEvent::Kind::Enter, MouseButton::Left, ButtonState::Up), false},
      {tray_event(TrayIconEvent::Kind::Move, MouseButton::Left, ButtonState::Up), false},
      {tray_event(TrayIconEvent::Kind::Leave, MouseButton::Left, ButtonState::Up), false},
  };
  auto main = *handle().find_window("main");
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(main.minimize());
    ASSERT_TRUE(main.hide());
    backend().tray_event(tray, cases[i].event);
    auto record = window("main");
    EXPECT_EQ(record.visible, cases[i].shows) << i;
    // Shown means not minimized and focused as well as visible.
    EXPECT_EQ(!record.minimized && record.focused, cases[i].shows) << i;
  }
}

// Menu items act on their identifier with exact case: "Open" and unknown ones do nothing, "open"
// shows and focuses main, and "quit" requests exit code 0.
TEST_F(AppShellTest, MenuItemsOpenAndQuitByIdentifierAlone) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(handle().find_window("main")->hide());
  backend().menu_event("Open");
  backend().menu_event("other");
  EXPECT_FALSE(window("main").visible);
  EXPECT_FALSE(backend().exit_code());
  backend().menu_event("open");
  EXPECT_TRUE(window("main").visible);
  EXPECT_TRUE(window("main").focused);
  backend().menu_event("quit");
  EXPECT_EQ(backend().exit_code(), 0);
}

// When the user closes main, the shell only hides it, keeping the window and the single tray. If
// the hide fails, the close is still stopped and main stays visible.
TEST_F(AppShellTest, ClosingMainHidesItAndAFailedHideLeavesItOpen) {
  ASSERT_TRUE(start());
  backend().user_close("main");
  ASSERT_TRUE(backend().window("main"));
  EXPECT_FALSE(window("main").visible);
  EXPECT_EQ(backend().trays().size(), 1u);

  ASSERT_TRUE(handle().find_window("main")->show());
  backend().fail("hide", "cannot hide");
  backend().user_close("main");
  ASSERT_TRUE(backend().window("main"));
  EXPECT_TRUE(window("main").visible);
  // Other windows' closes are not ours to stop.
  backend().user_close("notification-popup");
  // The popup's close goes ahead, so its window is gone.
  EXPECT_FALSE(backend().window("notification-popup"));
}

// show_main_window keeps going after a failed show, so main still ends unminimized and focused.
TEST_F(AppShellTest, ShowMainWindowTriesEveryStepWhateverFails) {
  ASSERT_TRUE(start());
  auto main = *handle().find_window("main");
  ASSERT_TRUE(main.minimize());
  ASSERT_TRUE(main.hide());
  backend().fail("show", "no");
  shell::show_main_window(handle());
  EXPECT_FALSE(window("main").minimized);
  EXPECT_TRUE(window("main").focused);
}

// Another program destroyed the main window's X window: the shell forgets it, and every way of
// showing "main" makes it again from its configured definition, ready as at start.
TEST_F(AppShellTest, MainDestroyedFromOutsideIsMadeAgainFromItsDefinitionWhenShown) {
  ASSERT_TRUE(start());
  // Kept to check that each remade main has the options main started with.
  const webshell::WindowOptions configured = window("main").options;
  const std::string tray = backend().trays()[0].id;
  // Four routes to showing main, each run after main has been destroyed again.
  const std::pair<std::string, std::function<void()>> ways[] = {
      {"menu open", [&] { backend().menu_event("open"); }},
      {"tray click",
       [&] { backend().tray_event(tray, tray_event(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up)); }},
      {"desktop_show_main", [&] { (void)t().invoke("notification-popup", "desktop_show_main"); }},
      {"second launch", [&] { shell::on_second_instance(handle(), {"/usr/bin/quorvella"}, "/"); }},
  };
  for (const auto& [way, show] : ways) {
    backend().inject_window_event("main", webshell::WindowEvent::Kind::Destroyed);
    // The shell no longer finds main, and commands that need it fail with "main window not found".
    ASSERT_FALSE(handle().find_window("main")) << way;
    EXPECT_EQ(t().invoke("notification-popup", "desktop_set_unread", webshell::Json{{"count", 1}})->json().error(),
              "main window not found")
        << way;
    show();
    auto made = backend().window("main");
    ASSERT_TRUE(made) << way;
    EXPECT_EQ(made->options, configured) << way;
    EXPECT_TRUE(made->visible && made->focused) << way;
    // A remade main gets one permission handler and the init script exactly once, as at start.
    EXPECT_EQ(made->permission_handlers, 1u) << way;
    EXPECT_EQ(made->evaluated_scripts, (std::vector<std::string>{std::string(shell::kInitScript)})) << way;
    backend().user_close("main");  // close to tray, as for the first one
    ASSERT_TRUE(backend().window("main")) << way;
    EXPECT_FALSE(window("main").visible) << way;
  }

  // When it cannot be made, showing it does nothing.
  backend().inject_window_event("main", webshell::WindowEvent::Kind::Destroyed);
  // With creation failing, show_main_window leaves no window called main.
  backend().fail("create_window", "no web engine");
  shell::show_main_window(handle());
  EXPECT_FALSE(backend().window("main"));
}

// The kind is a plain int, so a value outside the known kinds, such as 42, can be sent.
struct PermissionCase {
  std::string uri_suffix;  // after the service origin, or a whole URI when `whole`
  bool whole;
  int kind;
  PermissionState expected;
};

// Requests from the service origin get Allow for microphone, camera and notifications, and Default
// for other kinds, 42 included. Any URI that does not match the origin gets Deny, whatever the
// kind.
TEST_F(AppShellTest, PermissionPolicyAllowsTheServiceOriginsDevicesAndDeniesOthers) {
  ASSERT_TRUE(start());
  namespace kind = webshell::permission_kind;
  const PermissionCase cases[] = {
      {"/chat?desktop=1", false, kind::kMicrophone, PermissionState::Allow},
      {"/chat", false, kind::kCamera, PermissionState::Allow},
      {"/desktop-notification", false, kind::kNotifications, PermissionState::Allow},
      {"", false, kind::kMicrophone, PermissionState::Allow},  // the origin alone
      {"/", false, kind::kGeolocation, PermissionState::Default},
      {"/", false, kind::kClipboardRead, PermissionState::Default},
      {"/", false, kind::kUnknown, PermissionState::Default},
      {"/", false, kind::kOtherSensors, PermissionState::Default},
      {"/", false, 42, PermissionState::Default},
      {"0/chat", false, kind::kMicrophone, PermissionState::Deny},  // a longer port
      {".evil/", false, kind::kCamera, PermissionState::Deny},      // a longer host
      {"?x", false, kind::kNotifications, PermissionState::Deny},
      {"https://example.org/", true, kind::kMicrophone, PermissionState::Deny},
      {"https://example.org/", true, kind::kClipboardRead, PermissionState::Deny},
      {"http://127.0.0.1:4780", true, kind::kMicrophone, PermissionState::Deny},  // shorter
      {"HTTP://127.0.0.1:47800/", true, kind::kMicrophone, PermissionState::Deny},
      {"http://user@127.0.0.1:47800/", true, kind::kMicrophone, PermissionState::Deny},
      {"", true, kind::kMicrophone, PermissionState::Deny},
  };
  // The suffix cases rely on this origin: "0/chat" makes the port 478000, and the whole URI ending
  // in "4780" cuts the port short.
  ASSERT_EQ(origin(), "http://127.0.0.1:47800");
  for (const auto& c : cases) {
    std::string uri = c.whole ? c.uri_suffix : origin() + c.uri_suffix;
    // The policy is the same for main and for the popup.
    for (std::string label : {"main", "notification-popup"}) {
      EXPECT_EQ(backend().request_permission(label, uri, c.kind), c.expected)
          << uri << " kind " << c.kind << " " << label;
    }
  }
}

// When reading the request's URI or kind, or setting its state, fails, the request is left at
// Default.
TEST_F(AppShellTest, PermissionEngineFailuresSetNothing) {
  ASSERT_TRUE(start());
  for (std::string op : {"permission_uri", "permission_kind", "permission_set_state"}) {
    backend().fail(op, "engine error");
    EXPECT_EQ(backend().request_permission("main", origin() + "/chat", webshell::permission_kind::kCamera),
              PermissionState::Default)
        << op;
    backend().clear_failures();
  }
}

// A null request counts as handled and returns true. matches_service_origin compares bytes and
// accepts the origin alone or followed by "/". Another port, a different case, "#", a backslash or
// a shorter string does not match.
TEST(PermissionPolicy, NoRequestIsSuccessAndTheOriginTestIsByteWise) {
  EXPECT_TRUE(shell::on_permission_requested(nullptr, "https://quorvella.ru"));
  struct Case {
    std::string_view uri;
    bool matches;
  };
  const Case cases[] = {
      {"https://quorvella.ru", true},        {"https://quorvella.ru/", true},
      {"https://quorvella.ru/chat", true},   {"https://quorvella.ru.evil.com/", false},
      {"https://quorvella.ru:443/", false},  {"https://Quorvella.ru/", false},
      {"https://quorvella.r", false},        {"https://quorvella.ru#x", false},
      {"https://quorvella.ru\\chat", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::matches_service_origin(c.uri, "https://quorvella.ru"), c.matches) << c.uri;
}

}  // namespace
}  // namespace qv::testing
