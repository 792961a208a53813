// Push-to-talk on a real X display: the hook thread with the X11 input adapter reports the chosen
// key or button, pressed while another client holds the focus, to a host listener of the shell.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include "platform/webshell/headless/test_shell.h"
#include "src/ptt/ptt.h"
#include "tests/integration/ptt/x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using qv::webshell::Event;
using qv::webshell::headless::TestShell;

std::mutex reports_mutex;
std::condition_variable reports_changed;
std::vector<bool> reports;

// Waits for `count` reports, then a little longer for any that should not be there.
std::vector<bool> take(size_t count, std::chrono::milliseconds settle = 150ms,
                       std::chrono::milliseconds wait = 3s) {
  std::unique_lock lock(reports_mutex);
  reports_changed.wait_for(lock, wait, [&] { return reports.size() >= count; });
  reports_changed.wait_for(lock, settle, [&] { return reports.size() > count; });
  return std::exchange(reports, {});
}

class GlobalPtt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_shell = std::make_unique<TestShell>();
    ASSERT_TRUE(test_shell->start());
    shell = &test_shell->shell();
    shell->listen_event(std::string(qv::ptt::kPttStateEvent), [](const Event& e) {
      std::lock_guard lock(reports_mutex);
      reports.push_back(e.payload.at("pressed").get<bool>());
      reports_changed.notify_all();
    });
    qv::ptt::start_push_to_talk(*shell);
  }
  // Ends the hook thread with the shell, before the program's static objects go.
  static void TearDownTestSuite() {
    shell = nullptr;
    test_shell.reset();
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (scripts/test starts one)";
    configure("KeyV", true);
    // The hook thread starts on its own: wait until a press of the key comes through.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    bool live = false;
    while (!live && std::chrono::steady_clock::now() < deadline) {
      x.key(XK_v, true);
      live = !take(1, 0ms, 200ms).empty();
      x.key(XK_v, false);
    }
    ASSERT_TRUE(live) << "push-to-talk never reported on DISPLAY=" << std::getenv("DISPLAY");
    take(1);
    configure("Space", false);
  }

  void configure(std::string_view name, bool enabled) { ASSERT_TRUE(qv::ptt::desktop_ptt_configure(*shell, name, enabled)); }

  static inline std::unique_ptr<TestShell> test_shell;
  static inline const qv::webshell::ShellHandle* shell = nullptr;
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
      {"Mouse3", 2, {true, false}}, {"Mouse4", 8, {true, false}}, {"Mouse4", 9, {}},
      {"Mouse5", 9, {true, false}}, {"Mouse5", 8, {}},            {"Mouse3", 1, {}},
      {"Mouse3", 3, {}},            {"Mouse3", 4, {}},            {"KeyV", 2, {}},
  };
  for (const auto& c : cases) {
    configure(c.name, true);
    x.button(c.button, true);
    x.button(c.button, false);
    EXPECT_EQ(take(c.reports.size()), c.reports) << c.name << " button " << c.button;
  }
}

}  // namespace
