// Push-to-talk in a Wayland session through the desktop portal's global shortcuts, the portal
// played by the test on a private session bus: the chosen key is bound with its trigger and
// counts only once the portal lists it, the portal's Activated and Deactivated reach the pages as
// press and release, a new key gets a new binding, a key that both the portal and the X keyboard
// report is reported once, and a portal without the interface binds nothing and says so.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include "platform/desktop/input/global_shortcuts_portal.h"
#include "tests/integration/src/ptt/ptt_reports.h"
#include "tests/support/desktop/fake_portal.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/x_desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Answers = qv::test::FakePortal::Answers;

// The program's error stream, kept in a file while the tests run and passed on when they end.
class ErrorStream {
 public:
  ErrorStream() {
    char name[] = "/tmp/qv-ptt-stderr-XXXXXX";
    file_ = mkstemp(name);
    path_ = name;
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~ErrorStream() {
    dup2(saved_, STDERR_FILENO);
    const std::string text = this->text();
    (void)!write(STDERR_FILENO, text.data(), text.size());
    close(saved_);
    close(file_);
    unlink(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // How often `line` has been written, waiting up to `timeout` for the first.
  size_t count(const std::string& line, std::chrono::milliseconds timeout = 3s) const {
    for (auto deadline = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(20ms)) {
      const std::string all = text();
      size_t n = 0;
      for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
      if (n > 0 || std::chrono::steady_clock::now() >= deadline) return n;
    }
  }

 private:
  int file_ = -1, saved_ = -1;
  std::string path_;
};

// One bus, portal and push-to-talk hook thread for the whole program, set up before the hooks
// start, as in a Wayland session.
struct WaylandSession {
  ErrorStream errors;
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
  const ErrorStream& errors() { return session().errors; }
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

  // A key pressed and released on the X keyboard is reported; the first waits for the hook thread.
  void reports_through_x(KeyCode code) {
    bool live = false;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; !live && std::chrono::steady_clock::now() < deadline;) {
      x.keycode_event(code, true);
      live = !ptt.take(1, 0ms, 200ms).empty();
      x.keycode_event(code, false);
    }
    ASSERT_TRUE(live) << "push-to-talk never reported on DISPLAY=" << std::getenv("DISPLAY");
    ptt.take(1);
    x.keycode_event(code, true);
    x.keycode_event(code, false);
    EXPECT_EQ(ptt.take(2), (std::vector<bool>{true, false}));
  }

  qv::test::PttReports& ptt = (session(), qv::test::PttReports::start());
  qv::test::XInjector x;
};

// First, before the portal serves anything. No portal object, a frontend that exports only other
// portals (as when its backends lack global shortcuts, under sway), and an interface without its
// version are all no portal: nothing is bound, the keyboard still reports through X, and the
// error stream says so once.
TEST_F(ShortcutsPortal, WithoutThePortalsInterfaceNothingIsBoundAndKeysStillReportThroughX) {
  struct Case {
    const char* name;
    std::optional<Answers::Offer> offer;  // none: nothing at the portal's path
    const char* key;
    KeyCode code;  // on the US layout
  };
  const Case cases[] = {
      {"no portal object", std::nullopt, "KeyV", 55},
      {"other portals only", Answers::Offer::OtherInterfacesOnly, "KeyB", 56},
      {"no version", Answers::Offer::WithoutVersion, "KeyN", 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offer) portal().serve({.offer = *c.offer});
    configure(c.key, true);
    reports_through_x(c.code);
    EXPECT_FALSE(portal().next_binding(300ms));
    EXPECT_EQ(portal().sessions_created(), 0u);
  }
  EXPECT_EQ(errors().count(qv::desktop::input::kNoGlobalShortcutsNotice), 1u) << errors().text();
  configure("Space", false);
}

TEST_F(ShortcutsPortal, BindsTheChosenKeyAndReportsItsActivations) {
  portal().serve();
  // The same key as before the portal served: a binding that failed is tried again.
  configure("KeyV", true);
  std::string session = bound_session("v");
  // Every option and shortcut property of the documented types.
  EXPECT_EQ(portal().type_faults(), std::vector<std::string>{});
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
  EXPECT_EQ(errors().count(qv::desktop::input::key_not_bound_notice("v"), 0ms), 0u);
}

// KDE's backend behind a frontend that drops CreateSession's shortcuts: BindShortcuts answers 0
// with an empty list (and opens KDE's shortcut settings). The key is not bound then, whatever the
// portal signals, until ShortcutsChanged lists it, as when the user assigns it there.
TEST_F(ShortcutsPortal, AnEmptyBindingListIsNotBoundUntilShortcutsChangedListsTheKey) {
  portal().serve({.kde = true, .frontend_forwards_create_options = false});
  configure("F8", true);
  const std::string session = bound_session("F8");
  const size_t sessions = portal().sessions_created();
  EXPECT_EQ(errors().count(qv::desktop::input::key_not_bound_notice("F8")), 1u) << errors().text();
  portal().shortcut(true, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  // The same key again: no new session, no new binding (KDE would open its settings page again).
  configure("F8", true);
  EXPECT_FALSE(portal().next_binding(300ms));
  EXPECT_EQ(portal().sessions_created(), sessions);
  EXPECT_FALSE(portal().closed(session, 0ms));
  // Another session's change is not ours; ours listing the key binds it.
  portal().shortcuts_changed(session + "x", {"push-to-talk"});
  portal().shortcut(true, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  portal().shortcuts_changed(session, {"push-to-talk"});
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  // Unassigned while held: let go, and not counted any more.
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcuts_changed(session, {"something-else"});
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  portal().shortcut(true, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  EXPECT_EQ(errors().count(qv::desktop::input::key_not_bound_notice("F8")), 1u) << "said once a key";
}

// KDE's backend behind a frontend that forwards CreateSession's options (xdg-desktop-portal 1.16)
// registers the shortcuts given there, and BindShortcuts lists them.
TEST_F(ShortcutsPortal, KdesBackendBindsTheShortcutsGivenAtCreateSession) {
  portal().serve({.kde = true, .frontend_forwards_create_options = true});
  configure("F9", true);
  const std::string session = bound_session("F9");
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  EXPECT_EQ(errors().count(qv::desktop::input::key_not_bound_notice("F9"), 300ms), 0u);
  EXPECT_EQ(portal().type_faults(), std::vector<std::string>{});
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
  // The bound key chosen again is not bound again.
  configure("F5", true);
  EXPECT_FALSE(portal().next_binding(300ms));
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
