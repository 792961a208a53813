// Push-to-talk on a real X display: the hook thread with the X11 input adapter reports the chosen
// key or button, pressed while another client holds the focus, to a host listener of the shell,
// on Latin and non-Latin keyboard layouts alike.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include "tests/integration/src/ptt/ptt_reports.h"
#include "tests/support/desktop/x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

class GlobalPtt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (scripts/test starts one)";
    ASSERT_TRUE(ptt.started());
    configure("KeyV", true);
    // The hook thread starts on its own: wait until a press of the key comes through.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    bool live = false;
    while (!live && std::chrono::steady_clock::now() < deadline) {
      x.key(XK_v, true);
      live = !ptt.take(1, 0ms, 200ms).empty();
      x.key(XK_v, false);
    }
    ASSERT_TRUE(live) << "push-to-talk never reported on DISPLAY=" << std::getenv("DISPLAY");
    take(1);
    configure("Space", false);
  }

  void configure(std::string_view name, bool enabled) { ASSERT_TRUE(ptt.configure(name, enabled)); }
  std::vector<bool> take(size_t count, std::chrono::milliseconds settle = 150ms) { return ptt.take(count, settle); }

  qv::test::PttReports& ptt = qv::test::PttReports::start();
  qv::test::XInjector x;
};

TEST_F(GlobalPtt, ChosenKeyReportsAndStillReachesTheFocusedClient) {
  qv::test::FocusedWindow focused;
  configure("KeyV", true);
  x.key(XK_b, true);
  x.key(XK_b, false);
  x.key(XK_v, true);
  EXPECT_EQ(take(1), std::vector<bool>{true});
  x.key(XK_v, false);
  EXPECT_EQ(take(1), std::vector<bool>{false});
  EXPECT_TRUE(focused.received(KeyPress, x.keycode(XK_v)));
  EXPECT_TRUE(focused.received(KeyRelease, x.keycode(XK_v)));
}

TEST_F(GlobalPtt, RepeatsReportNothingAndAKeyHeldBeforeSwitchingOnReportsAtItsNextRepeat) {
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(x.display(), XkbUseCoreKbd, &delay, &interval);
  auto past_repeats = std::chrono::milliseconds(delay + 5 * interval);

  configure("KeyV", true);
  x.key(XK_v, true);
  std::this_thread::sleep_for(past_repeats);
  x.key(XK_v, false);
  EXPECT_EQ(take(2), (std::vector<bool>{true, false}));

  configure("KeyV", false);
  x.key(XK_v, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay / 2));
  configure("KeyV", true);
  EXPECT_EQ(take(1, 0ms), std::vector<bool>{true});
  x.key(XK_v, false);
  EXPECT_EQ(take(1), std::vector<bool>{false});
}

TEST_F(GlobalPtt, AltCombinationsCount) {
  qv::test::FocusedWindow focused;
  configure("KeyV", true);
  x.key(XK_Alt_L, true);
  x.key(XK_v, true);
  x.key(XK_v, false);
  x.key(XK_Alt_L, false);
  EXPECT_EQ(take(2), (std::vector<bool>{true, false}));

  configure("AltLeft", true);
  x.key(XK_Alt_L, true);
  x.tap(XK_v);
  x.key(XK_Alt_L, false);
  EXPECT_EQ(take(2), (std::vector<bool>{true, false}));

  configure("F10", true);
  x.tap(XK_F10);
  EXPECT_EQ(take(2), (std::vector<bool>{true, false}));
}

TEST_F(GlobalPtt, MouseButtons) {
  qv::test::FocusedWindow focused;  // clicks land on it, away from the window manager's menus
  auto [cx, cy] = focused.center();
  x.move_pointer(cx, cy);
  const struct {
    const char* name;
    unsigned int button;
    std::vector<bool> reports;
  } cases[] = {
      {"Mouse3", 2, {true, false}},
      {"Mouse4", 8, {true, false}},
      {"Mouse4", 9, {}},
      {"Mouse5", 9, {true, false}},
      {"Mouse5", 8, {}},
      {"Mouse3", 1, {}},
      {"Mouse3", 3, {}},
      {"Mouse3", 4, {}},
      {"KeyV", 2, {}},
  };
  for (const auto& c : cases) {
    configure(c.name, true);
    x.button(c.button, true);
    x.button(c.button, false);
    EXPECT_EQ(take(c.reports.size()), c.reports) << c.name << " button " << c.button;
  }
}

// The test display's layouts, as a user's `setxkbmap -layout ...`; the US layout comes back at the
// end, since other tests share the display.
class KeyboardLayout {
 public:
  ~KeyboardLayout() { (void)std::system("setxkbmap -layout us"); }
  static void set(const std::string& layouts) {
    ASSERT_EQ(std::system(("setxkbmap -layout " + layouts).c_str()), 0) << "setxkbmap -layout " << layouts;
  }
};

// Keys pressed by X key code (evdev + 8): the names give the keys' places, whatever the layout
// puts there, and layouts changed while the hooks run are followed.
TEST_F(GlobalPtt, PhysicalKeysReportOnAnyLayoutAndAfterLayoutChanges) {
  KeyboardLayout restore;
  const struct {
    const char* layouts;
    std::vector<std::pair<const char*, KeyCode>> keys;
  } cases[] = {
      {"ru,us", {{"KeyV", 55}, {"Digit1", 10}, {"Backquote", 49}, {"KeyQ", 24}}},
      {"fr", {{"Digit1", 10}, {"Digit0", 19}, {"KeyA", 24}, {"Backquote", 49}}},
      {"ru", {{"KeyV", 55}, {"Digit1", 10}, {"Backquote", 49}}},
      {"us", {{"KeyV", 55}, {"Digit1", 10}, {"Backquote", 49}, {"KeyQ", 24}}},
  };
  for (const auto& c : cases) {
    KeyboardLayout::set(c.layouts);
    for (const auto& [name, keycode] : c.keys) {
      configure(name, true);
      x.keycode_event(keycode, true);
      x.keycode_event(keycode, false);
      EXPECT_EQ(take(2), (std::vector<bool>{true, false})) << c.layouts << " " << name;
    }
  }
}

}  // namespace
