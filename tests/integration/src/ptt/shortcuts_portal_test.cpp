// Push-to-talk in a Wayland session through the desktop portal's global shortcuts, the portal
// played by the test on a private session bus: the chosen key is bound with its trigger, the
// portal's Activated and Deactivated reach the pages as press and release, a new key gets a new
// binding, and a key that both the portal and the X keyboard report is reported once.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include "tests/integration/src/ptt/ptt_reports.h"
#include "tests/support/desktop/fake_portal.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/x_desktop.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// One bus, portal and push-to-talk hook thread for the whole program, set up before the hooks
// start, as in a Wayland session.
struct WaylandSession {
  qv::e2e::Result<qv::e2e::SessionBus> bus;
  std::unique_ptr<qv::test::FakePortal> portal;

  WaylandSession() : bus(qv::e2e::SessionBus::start()) {
    if (!bus) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "quorvella-test-wayland-0", 1);
    portal = std::make_unique<qv::test::FakePortal>(bus->address());
  }
};

class ShortcutsPortal : public ::testing::Test {
 protected:
  static WaylandSession& session() {
    static WaylandSession s;
    return s;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (scripts/test starts one)";
    ASSERT_TRUE(session().bus) << session().bus.error();
    ASSERT_TRUE(session().portal->error().empty()) << session().portal->error();
    ASSERT_TRUE(ptt.started());
    ptt.take(0, 0ms);
  }

  qv::test::FakePortal& portal() { return *session().portal; }
  void configure(std::string_view name, bool enabled) { ASSERT_TRUE(ptt.configure(name, enabled)); }

  // The binding the last configure made: its trigger must be `trigger`.
  std::string bound_session(const std::string& trigger) {
    auto binding = portal().next_binding();
    if (!binding) {
      ADD_FAILURE() << "no shortcut was bound for " << trigger;
      return "";
    }
    EXPECT_EQ(binding->trigger, trigger);
    EXPECT_EQ(binding->id, "push-to-talk");
    EXPECT_FALSE(binding->description.empty());
    return binding->session;
  }

  qv::test::PttReports& ptt = (session(), qv::test::PttReports::start());
  qv::test::XInjector x;
};

// First, before the portal serves: its interface is missing, nothing is bound, and the keyboard
// still reports through X as before.
TEST_F(ShortcutsPortal, WithoutTheInterfaceNothingIsBoundAndKeysStillReportThroughX) {
  configure("KeyV", true);
  // The hook thread starts on its own: wait until a press of the key comes through.
  bool live = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !live && std::chrono::steady_clock::now() < deadline;) {
    x.keycode_event(55, true);  // V on the US layout
    live = !ptt.take(1, 0ms, 200ms).empty();
    x.keycode_event(55, false);
  }
  ASSERT_TRUE(live) << "push-to-talk never reported on DISPLAY=" << std::getenv("DISPLAY");
  ptt.take(1);
  x.keycode_event(55, true);
  x.keycode_event(55, false);
  EXPECT_EQ(ptt.take(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(portal().next_binding(300ms));
  configure("Space", false);
}

TEST_F(ShortcutsPortal, BindsTheChosenKeyAndReportsItsActivations) {
  portal().serve();
  // The same key as before the portal served: a binding that failed is tried again.
  configure("KeyV", true);
  std::string session = bound_session("v");
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  // Another shortcut's activations, another session's, and signals of another shape are not ours.
  portal().shortcut(true, session, "something-else");
  portal().shortcut(true, session + "x");
  portal().signal("Activated", g_variant_new("(ss)", session.c_str(), "push-to-talk"));
  portal().signal("Activated", nullptr);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
}

TEST_F(ShortcutsPortal, AKeyThatBothThePortalAndTheKeyboardReportIsReportedOnce) {
  portal().serve();
  configure("Digit1", true);
  std::string session = bound_session("1");
  // The keyboard first, then the portal: its press and release fall inside the keyboard's. The
  // pauses let each report land before the next one is made.
  x.keycode_event(10, true);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(true, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  x.keycode_event(10, false);
  EXPECT_TRUE(ptt.take(0, 300ms).empty()) << "released while the portal still holds the key";
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  // The portal first, the keyboard inside it.
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  x.keycode_event(10, true);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  portal().shortcut(false, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty()) << "released while the keyboard still holds the key";
  x.keycode_event(10, false);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
}

TEST_F(ShortcutsPortal, ANewKeyGetsANewBindingAndMouseButtonsNone) {
  portal().serve();
  configure("Backquote", true);
  std::string first = bound_session("grave");
  configure("F5", true);
  std::string second = bound_session("F5");
  EXPECT_NE(first, second);
  EXPECT_TRUE(portal().closed(first));
  portal().shortcut(true, first);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  portal().shortcut(true, second);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  // A new key while the portal holds the old one: the page hears its release once.
  configure("Mouse4", true);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  EXPECT_TRUE(portal().closed(second));
  EXPECT_FALSE(portal().next_binding(300ms));
  portal().shortcut(false, second);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  // Switched off: nothing bound; on again: bound again.
  configure("KeyV", false);
  EXPECT_FALSE(portal().next_binding(300ms));
  configure("KeyV", true);
  bound_session("v");
}

TEST_F(ShortcutsPortal, ASessionThePortalEndsLetsGoOfItsKeyAndTheSameKeyBindsAgain) {
  portal().serve();
  configure("KeyB", true);
  std::string session = bound_session("b");
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().end_session(session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  portal().shortcut(true, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  configure("KeyB", true);
  bound_session("b");
}

}  // namespace
