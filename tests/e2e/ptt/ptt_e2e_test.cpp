// The client against the dev service: the chat page chooses V for push-to-talk, and V typed into
// another program's window reaches the page as "desktop-ptt-state" pressed, then released; in a
// Wayland session the desktop portal's shortcut for V does the same.
// GoogleTest and JSON before Xlib, whose macros (None, Bool, ...) would break them.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/fake_portal.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/x_desktop.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;

TEST(PttEndToEnd, PageReceivesPressAndReleaseOfAKeyTypedIntoAnotherWindow) {
  auto desk = e2e::ClientDesk::open();
  ASSERT_TRUE(desk) << desk.error();
  auto app = desk->launch("ptt");
  ASSERT_TRUE(app) << app.error();
  e2e::Control& control = desk->control;
  auto listening = control.listen("chat", "desktop-ptt-state");
  ASSERT_TRUE(listening) << listening.error() << "\n  client stderr: " << app->process.stderr_text();
  auto configured = control.invoke("chat", "desktop_ptt_configure", {{"key", "KeyV"}, {"enabled", true}});
  ASSERT_TRUE(configured) << configured.error() << "\n  service running: " << desk->service.process().running()
                          << " stderr: " << desk->service.process().stderr_text()
                          << "\n  client running: " << app->process.running()
                          << " stderr: " << app->process.stderr_text();
  ASSERT_TRUE(configured->resolved) << configured->error;
  EXPECT_EQ(configured->value, nullptr);

  qv::test::FocusedWindow other;
  qv::test::XInjector x;
  size_t from = control.mark("chat");
  x.key(XK_v, true);
  auto pressed = control.wait_event("chat", "desktop-ptt-state", 10s, from);
  ASSERT_TRUE(pressed) << pressed.error();
  EXPECT_EQ(pressed->dump(), R"({"pressed":true})");

  from = control.mark("chat");
  x.key(XK_v, false);
  auto released = control.wait_event("chat", "desktop-ptt-state", 10s, from);
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(released->dump(), R"({"pressed":false})");

  EXPECT_TRUE(other.received(KeyPress, x.keycode(XK_v)));
  EXPECT_TRUE(other.received(KeyRelease, x.keycode(XK_v)));
}

// The client in a Wayland session (GDK still on X11): the portal, played on a private session
// bus, is asked to bind V, and its Activated and Deactivated reach the page.
TEST(PttEndToEnd, InAWaylandSessionThePortalsShortcutReachesThePage) {
  auto bus = e2e::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error();
  qv::test::FakePortal portal(bus->address());
  ASSERT_TRUE(portal.error().empty()) << portal.error();
  portal.serve();
  // The client inherits the test's environment.
  struct SessionEnv {
    SessionEnv(const std::string& address) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      setenv("WAYLAND_DISPLAY", "quorvella-test-wayland-0", 1);
    }
    ~SessionEnv() {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      unsetenv("WAYLAND_DISPLAY");
    }
  } env(bus->address());

  auto desk = e2e::ClientDesk::open();
  ASSERT_TRUE(desk) << desk.error();
  auto app = desk->launch("ptt-wayland");
  ASSERT_TRUE(app) << app.error();
  e2e::Control& control = desk->control;
  auto listening = control.listen("chat", "desktop-ptt-state");
  ASSERT_TRUE(listening) << listening.error();
  auto configured = control.invoke("chat", "desktop_ptt_configure", {{"key", "KeyV"}, {"enabled", true}});
  ASSERT_TRUE(configured && configured->resolved) << (configured ? configured->error : configured.error());

  auto binding = portal.next_binding(10s);
  ASSERT_TRUE(binding) << "the client bound no shortcut; client stderr: " << app->process.stderr_text();
  EXPECT_EQ(binding->trigger, "v");
  for (bool pressed : {true, false}) {
    size_t from = control.mark("chat");
    portal.shortcut(pressed, binding->session);
    auto event = control.wait_event("chat", "desktop-ptt-state", 10s, from);
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(event->dump(), pressed ? R"({"pressed":true})" : R"({"pressed":false})");
  }
}

}  // namespace
