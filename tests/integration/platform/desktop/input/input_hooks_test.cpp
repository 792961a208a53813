// The X11 input adapter against a real X server: injected keys and buttons reach the hook
// procedures as Windows' low-level hook messages.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include "platform/desktop/input/low_level_hooks.h"
#include "platform/desktop/input/virtual_keys.h"
#include "platform/desktop/win_types.h"
#include "tests/support/desktop/x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

namespace {

using namespace qv::win;
namespace input = qv::desktop::input;
using namespace std::chrono_literals;

// One call of a hook procedure: the hook type (13 for keyboard and 14 for mouse, the
// WH_KEYBOARD_LL and WH_MOUSE_LL values), the message taken from wparam, and one field of the hook
// struct. The defaulted == lets the tests compare whole vectors of records with EXPECT_EQ.
struct Seen {
  int hook = 0;
  uint32_t message = 0;
  uint32_t value = 0;  // vkCode, or mouseData
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure output, so a mismatch
// prints as "key 0x100 0x56" (WM_KEYDOWN, 'V') instead of the struct's raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << (s.hook == WH_KEYBOARD_LL ? "key" : "mouse") << " 0x" << std::hex << s.message << " 0x" << s.value;
}

// Globals because a hook procedure is a bare function pointer with no context to carry a sink; the
// hook thread writes them and the test thread reads them, always under seen_mutex.
std::mutex seen_mutex;
std::condition_variable seen_changed;
std::vector<Seen> seen;

// Wakes every waiter on each record, so take and take_through re-check their predicates after
// every single event.
void record(Seen s) {
  std::lock_guard lock(seen_mutex);
  seen.push_back(s);
  seen_changed.notify_all();
}

// lparam is read as a KBDLLHOOKSTRUCT only because this procedure is installed for WH_KEYBOARD_LL;
// the event is then handed on through call_next_hook_ex, as a hook chain expects.
LRESULT keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  record({WH_KEYBOARD_LL, static_cast<uint32_t>(wparam), reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode});
  return input::call_next_hook_ex(nullptr, code, wparam, lparam);
}

// mouseData is 0 for left, middle and right buttons; it holds the X button number or the wheel
// delta in its high word, as ButtonsAndWheel expects.
LRESULT mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  record({WH_MOUSE_LL, static_cast<uint32_t>(wparam), reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam)->mouseData});
  return input::call_next_hook_ex(nullptr, code, wparam, lparam);
}

// Waits for `count` records, then a little longer for any that should not be there.
std::vector<Seen> take(size_t count) {
  // The first wait gives up after 3 s and returns whatever arrived, so a short list fails the
  // caller's EXPECT_EQ with the records that did come.
  std::unique_lock lock(seen_mutex);
  seen_changed.wait_for(lock, 3s, [&] { return seen.size() >= count; });
  // The second wait ends early as soon as one record too many arrives; the surplus is returned
  // too, so extra events fail the comparison instead of leaking into the next case. take(0)
  // drains: the first wait is met at once and the second collects stragglers for 100 ms.
  seen_changed.wait_for(lock, 100ms, [&] { return seen.size() > count; });
  return std::exchange(seen, {});
}

// Waits for a record equal to `last`; gives everything up to it.
std::vector<Seen> take_through(const Seen& last) {
  std::unique_lock lock(seen_mutex);
  // Everything is returned and cleared, including records that came after `last` in the same
  // batch; after 3 s without a match it returns what it has.
  seen_changed.wait_for(lock, 3s, [&] { return std::ranges::find(seen, last) != seen.end(); });
  return std::exchange(seen, {});
}

// Every test shares the hook thread made once per suite and the global record list, which SetUp
// empties before each test.
class InputHooks : public ::testing::Test {
 protected:
  // The hooks live on a detached thread that is never joined, so they stay installed across every
  // test of the binary.
  static void SetUpTestSuite() {
    // One hook thread for the program's life, as the client has.
    std::promise<bool> installed;
    auto ready = installed.get_future();
    // The promise is captured by reference: set_value runs before ready.get() below returns, and
    // the thread does not touch it afterwards.
    std::thread([&installed] {
      auto keyboard = input::set_windows_hook_ex(WH_KEYBOARD_LL, keyboard_proc);
      auto mouse = input::set_windows_hook_ex(WH_MOUSE_LL, mouse_proc);
      // Reported before the message loop starts, because the loop only ends when get_message
      // returns 0 or less.
      installed.set_value(keyboard && mouse);
      input::Message message;
      // The thread stays in get_message so the installed hooks keep being served.
      while (input::get_message(message) > 0) {
      }
    }).detach();
    // Kept as a flag so a failed install fails each test in SetUp instead of hanging the suite.
    hooks_installed = ready.get();
  }

  void SetUp() override {
    ASSERT_TRUE(hooks_installed) << "the hooks could not be installed on DISPLAY";
    // Drops records left by an earlier test, such as late repeats or releases.
    take(0);
  }

  static inline bool hooks_installed = false;
  qv::test::XInjector x;
};

// Each case releases every key it pressed, so the next one starts with no modifier held. With Alt
// held both Alt and the letter come as SYSKEY messages, and F10 alone is a SYSKEY too.
TEST_F(InputHooks, KeysAsWindowsMessagesWhateverTheModifiers) {
  const struct {
    const char* what;
    std::vector<std::pair<KeySym, bool>> keys;
    std::vector<Seen> expected;
  } cases[] = {
      {"plain letter", {{XK_v, true}, {XK_v, false}}, {{13, WM_KEYDOWN, 'V'}, {13, WM_KEYUP, 'V'}}},
      {"with Shift",
       {{XK_Shift_L, true}, {XK_v, true}, {XK_v, false}, {XK_Shift_L, false}},
       {{13, WM_KEYDOWN, VK_LSHIFT}, {13, WM_KEYDOWN, 'V'}, {13, WM_KEYUP, 'V'}, {13, WM_KEYUP, VK_LSHIFT}}},
      {"with Alt",
       {{XK_Alt_L, true}, {XK_v, true}, {XK_v, false}, {XK_Alt_L, false}},
       {{13, WM_SYSKEYDOWN, VK_LMENU}, {13, WM_SYSKEYDOWN, 'V'}, {13, WM_SYSKEYUP, 'V'}, {13, WM_SYSKEYUP, VK_LMENU}}},
      {"F10", {{XK_F10, true}, {XK_F10, false}}, {{13, WM_SYSKEYDOWN, VK_F10}, {13, WM_SYSKEYUP, VK_F10}}},
      {"grave and digit",
       {{XK_grave, true}, {XK_grave, false}, {XK_7, true}, {XK_7, false}},
       {{13, WM_KEYDOWN, VK_OEM_3}, {13, WM_KEYUP, VK_OEM_3}, {13, WM_KEYDOWN, '7'}, {13, WM_KEYUP, '7'}}},
      {"right control",
       {{XK_Control_R, true}, {XK_Control_R, false}},
       {{13, WM_KEYDOWN, VK_RCONTROL}, {13, WM_KEYUP, VK_RCONTROL}}},
  };
  for (const auto& c : cases) {
    for (const auto& [keysym, press] : c.keys) x.key(keysym, press);
    // take waits for exactly the expected count, so one event too many or too few fails the case
    // by name.
    EXPECT_EQ(take(c.expected.size()), c.expected) << c.what;
  }
}

// Repeats come at the keyboard's current X auto-repeat delay and interval in milliseconds.
TEST_F(InputHooks, HeldKeyRepeatsAsKeyDowns) {
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(x.display(), XkbUseCoreKbd, &delay, &interval);
  x.key(XK_v, true);
  // Holding delay + 4 intervals + 40 ms leaves room for the first down and at least four repeats:
  // with delay 660 and interval 40 that is 860 ms, hence the ASSERT_GE of 5 records.
  std::this_thread::sleep_for(std::chrono::milliseconds(delay + 4 * interval + 40));
  x.key(XK_v, false);
  auto got = take_through({13, WM_KEYUP, 'V'});
  ASSERT_GE(got.size(), 5u);
  // Every record before the last must be a key-down of V; a repeat reported as an up-and-down pair
  // would fail here.
  for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], (Seen{13, WM_KEYDOWN, 'V'})) << i;
  EXPECT_EQ(got.back(), (Seen{13, WM_KEYUP, 'V'}));
  // Released: no more repeats.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * interval));
  EXPECT_TRUE(take(0).empty());
}

// NumLock starts off: the keypad 1 key first reads as VK_END, then as VK_NUMPAD1 after one tap,
// and the second tap puts NumLock back for later tests.
TEST_F(InputHooks, KeypadFollowsNumLock) {
  KeyCode keypad_1 = x.keycode(XK_KP_End);
  // A keycode of 0 means no key in the keymap carries that keysym.
  ASSERT_NE(keypad_1, 0);
  // Sent by keycode rather than keysym, so both presses are the same physical key and only NumLock
  // decides its meaning.
  x.keycode_event(keypad_1, true);
  x.keycode_event(keypad_1, false);
  x.tap(XK_Num_Lock);
  x.keycode_event(keypad_1, true);
  x.keycode_event(keypad_1, false);
  x.tap(XK_Num_Lock);
  EXPECT_EQ(take(8), (std::vector<Seen>{{13, WM_KEYDOWN, VK_END},
                                        {13, WM_KEYUP, VK_END},
                                        {13, WM_KEYDOWN, VK_NUMLOCK},
                                        {13, WM_KEYUP, VK_NUMLOCK},
                                        {13, WM_KEYDOWN, VK_NUMPAD0 + 1},
                                        {13, WM_KEYUP, VK_NUMPAD0 + 1},
                                        {13, WM_KEYDOWN, VK_NUMLOCK},
                                        {13, WM_KEYUP, VK_NUMLOCK}}));
}

TEST_F(InputHooks, ButtonsAndWheel) {
  qv::test::FocusedWindow window;  // clicks land on it, away from the window manager's menus
  auto [cx, cy] = window.center();
  x.move_pointer(cx, cy);
  // Drops whatever the pointer move recorded, so only button records are counted.
  take(0);
  // X numbering: 2 middle, 8 and 9 the side buttons, 1 left, 3 right, 4 wheel up. Twelve press and
  // release events give 11 records because the wheel press makes one WM_MOUSEWHEEL of +120 in the
  // high word and its release makes none.
  for (unsigned button : {2u, 8u, 9u, 1u, 3u, 4u}) {
    x.button(button, true);
    x.button(button, false);
  }
  EXPECT_EQ(take(11), (std::vector<Seen>{{14, WM_MBUTTONDOWN, 0},
                                         {14, WM_MBUTTONUP, 0},
                                         {14, WM_XBUTTONDOWN, 1u << 16},
                                         {14, WM_XBUTTONUP, 1u << 16},
                                         {14, WM_XBUTTONDOWN, 2u << 16},
                                         {14, WM_XBUTTONUP, 2u << 16},
                                         {14, WM_LBUTTONDOWN, 0},
                                         {14, WM_LBUTTONUP, 0},
                                         {14, WM_RBUTTONDOWN, 0},
                                         {14, WM_RBUTTONUP, 0},
                                         {14, WM_MOUSEWHEEL, 120u << 16}}));
}

// The key-down messages of V held for `hold`, then released.
size_t repeats_of_v_held_for(qv::test::XInjector& x, std::chrono::milliseconds hold) {
  // Clears earlier records so the count belongs to this hold only.
  take(0);
  x.key(XK_v, true);
  std::this_thread::sleep_for(hold);
  x.key(XK_v, false);
  auto got = take_through({13, WM_KEYUP, 'V'});
  // The first key-down is the press itself and not a repeat, hence the minus one.
  return static_cast<size_t>(std::ranges::count(got, Seen{13, WM_KEYDOWN, 'V'})) - 1;
}

// `xset r rate` and `xset r off` / `on` while the hooks run: repeats follow the keyboard's new
// delay and rate, and stop while repeating is off.
TEST_F(InputHooks, RepeatsFollowTheKeyboardsRepeatSettingsChangedWhileRunning) {
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(x.display(), XkbUseCoreKbd, &delay, &interval);
  // The destructor puts back repeating and the rate read above even when an ASSERT returns early;
  // xset takes a rate per second, so an interval of 40 ms is restored as 1000 / 40 = 25.
  struct Restore {
    std::string command;
    ~Restore() { (void)std::system(command.c_str()); }
  } restore{"xset r on; xset r rate " + std::to_string(delay) + " " + std::to_string(1000 / interval)};
  auto xset = [](const char* args) { ASSERT_EQ(std::system((std::string("xset ") + args).c_str()), 0) << args; };

  // 600 ms held: past a 100 ms delay, 20 ms apart gives about 25 repeats, 250 ms apart two.
  xset("r rate 100 50");
  size_t fast = repeats_of_v_held_for(x, 600ms);
  xset("r rate 100 4");
  size_t slow = repeats_of_v_held_for(x, 600ms);
  // 12 is about half of the roughly 25 repeats expected, and 1 to 3 brackets the two expected at 4
  // per second, leaving slack for a busy machine.
  EXPECT_GE(fast, 12u);
  EXPECT_LE(slow, 3u);
  EXPECT_GE(slow, 1u);
  xset("r off");
  // With repeating off only the press and the release arrive, so no repeat is counted.
  EXPECT_EQ(repeats_of_v_held_for(x, 600ms), 0u);
  xset("r on");
  EXPECT_GE(repeats_of_v_held_for(x, 600ms), 1u);
}

// The late hook's own records, separate from the suite's, read by polling with no condition
// variable.
std::mutex late_mutex;
std::vector<Seen> late_seen;

// Installed by a second thread while the suite's hook is installed too, so each event reaches both
// procedures.
LRESULT late_keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  std::lock_guard lock(late_mutex);
  late_seen.push_back(
      {WH_KEYBOARD_LL, static_cast<uint32_t>(wparam), reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->vkCode});
  return input::call_next_hook_ex(nullptr, code, wparam, lparam);
}

// A key already held when a thread installs its hook repeats there like a key pressed then; its
// release is reported as that key.
TEST_F(InputHooks, AKeyHeldWhenTheHookStartsRepeats) {
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(x.display(), XkbUseCoreKbd, &delay, &interval);
  x.key(XK_v, true);
  // The press reaches the server before the new hook exists, so the hook never sees the press
  // itself.
  x.sync();
  std::promise<bool> installed;
  auto ready = installed.get_future();
  // The message loop runs only if the install succeeded; the thread is detached and left running.
  std::thread([&installed] {
    bool ok = input::set_windows_hook_ex(WH_KEYBOARD_LL, late_keyboard_proc) != nullptr;
    installed.set_value(ok);
    input::Message message;
    while (ok && input::get_message(message) > 0) {
    }
  }).detach();
  ASSERT_TRUE(ready.get());
  // delay + 3 intervals + 40 ms gives time for at least three repeats, hence ASSERT_GE of 3
  // records including the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(delay + 3 * interval + 40));
  x.key(XK_v, false);
  // Waits until the release reached the suite's hook and empties the suite's records for the next
  // test.
  take_through({13, WM_KEYUP, 'V'});
  std::vector<Seen> got;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  // Polls every 20 ms for up to 3 s until the late hook's last record is the release of V.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(late_mutex);
      got = late_seen;
    }
    if (!got.empty() && got.back() == Seen{13, WM_KEYUP, 'V'}) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(got.size(), 3u);
  // Every key-down seen by the late hook is a repeat, since the press came before it was
  // installed.
  for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], (Seen{13, WM_KEYDOWN, 'V'})) << i;
  EXPECT_EQ(got.back(), (Seen{13, WM_KEYUP, 'V'}));
}

}  // namespace
