// The client against the dev service: the chat page chooses V for push-to-talk, and V typed into
// another program's window reaches the page as "desktop-ptt-state" pressed, then released.
// GoogleTest and JSON before Xlib, whose macros (None, Bool, ...) would break them.
#include <gtest/gtest.h>

#include "tests/support/desktop/desktop.h"
#include "tests/integration/ptt/x_desktop.h"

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
                          << " stderr: " << desk->service.process().stderr_text() << "\n  client running: "
                          << app->process.running() << " stderr: " << app->process.stderr_text();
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

}  // namespace
