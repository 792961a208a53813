// The hook procedures and the configure command with fabricated hook messages, on the headless
// shell: which presses and releases reach the host listeners as "desktop-ptt-state".
#include "platform/desktop/input/virtual_keys.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/ptt/ptt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using namespace qv::win;
using qv::ptt::desktop_ptt_configure;
using qv::ptt::push_to_talk_state;
using qv::webshell::Event;
using qv::webshell::ShellHandle;
using qv::webshell::headless::TestShell;

// What a hook procedure is called with.
struct Input {
  bool mouse = false;
  uint32_t message = 0;
  uint32_t value = 0;  // the key's vkCode, or the high word of mouseData
  int code = HC_ACTION;
};

Input key(uint32_t message, uint32_t vk, int code = HC_ACTION) { return {false, message, vk, code}; }
Input button(uint32_t message, uint16_t high_word = 0, int code = HC_ACTION) {
  return {true, message, high_word, code};
}

void feed(const Input& input) {
  if (input.mouse) {
    MSLLHOOKSTRUCT data{};
    data.mouseData = input.value << 16;
    EXPECT_EQ(qv::ptt::ptt_mouse_hook(input.code, input.message, reinterpret_cast<LPARAM>(&data)), 0);
  } else {
    KBDLLHOOKSTRUCT data{};
    data.vkCode = input.value;
    EXPECT_EQ(qv::ptt::ptt_keyboard_hook(input.code, input.message, reinterpret_cast<LPARAM>(&data)), 0);
  }
}

class PttHooks : public ::testing::Test {
 protected:
  // One shell for the program: the hooks' handle is set once per process.
  static void SetUpTestSuite() {
    static TestShell test_shell;
    static bool started = [] { return test_shell.start().has_value(); }();
    ASSERT_TRUE(started);
    shell = &test_shell.shell();
    push_to_talk_state().shell.set(*shell);
    shell->listen_event(std::string(qv::ptt::kPttStateEvent), [](const Event& e) {
      std::lock_guard lock(reports_mutex);
      reports.push_back(e.payload.dump());
    });
  }

  void SetUp() override { configure("Space", false); }

  static void configure(std::string_view name, bool enabled) {
    ASSERT_TRUE(desktop_ptt_configure(*shell, name, enabled));
  }
  static std::vector<std::string> take_reports() {
    std::lock_guard lock(reports_mutex);
    return std::exchange(reports, {});
  }

  static inline const ShellHandle* shell = nullptr;
  static inline std::mutex reports_mutex;
  static inline std::vector<std::string> reports;
};

constexpr const char* kDown = R"({"pressed":true})";
constexpr const char* kUp = R"({"pressed":false})";

TEST_F(PttHooks, ReportsOnlyChangesOfTheChosenKeyOrButton) {
  const struct {
    const char* what;
    const char* key_name;
    std::vector<Input> inputs;
    std::vector<std::string> reports;
  } cases[] = {
      {"press, repeats, release",
       "KeyV",
       {key(WM_KEYDOWN, 'V'), key(WM_KEYDOWN, 'V'), key(WM_KEYDOWN, 'V'), key(WM_KEYUP, 'V')},
       {kDown, kUp}},
      {"system-key messages count alike",
       "KeyV",
       {key(WM_SYSKEYDOWN, 'V'), key(WM_SYSKEYDOWN, 'V'), key(WM_SYSKEYUP, 'V')},
       {kDown, kUp}},
      {"mixed plain and system messages",
       "AltLeft",
       {key(WM_SYSKEYDOWN, VK_LMENU), key(WM_KEYUP, VK_LMENU), key(WM_KEYDOWN, VK_LMENU), key(WM_SYSKEYUP, VK_LMENU)},
       {kDown, kUp, kDown, kUp}},
      {"release without press", "KeyV", {key(WM_KEYUP, 'V'), key(WM_SYSKEYUP, 'V')}, {}},
      {"other keys", "KeyV", {key(WM_KEYDOWN, 'B'), key(WM_KEYDOWN, VK_SPACE), key(WM_KEYUP, 'B')}, {}},
      {"negative hook code", "KeyV", {key(WM_KEYDOWN, 'V', -1), key(WM_KEYUP, 'V', -1)}, {}},
      {"other messages", "KeyV", {key(0x0102 /* WM_CHAR */, 'V'), key(0, 'V')}, {}},
      {"keyboard code 4 matches Mouse3",
       "Mouse3",
       {key(WM_KEYDOWN, VK_MBUTTON), key(WM_KEYUP, VK_MBUTTON)},
       {kDown, kUp}},
      {"middle button", "Mouse3", {button(WM_MBUTTONDOWN), button(WM_MBUTTONUP)}, {kDown, kUp}},
      {"first extra button", "Mouse4", {button(WM_XBUTTONDOWN, 1), button(WM_XBUTTONUP, 1)}, {kDown, kUp}},
      {"second extra button is not Mouse4", "Mouse4", {button(WM_XBUTTONDOWN, 2), button(WM_XBUTTONUP, 2)}, {}},
      {"second extra button", "Mouse5", {button(WM_XBUTTONDOWN, 2), button(WM_XBUTTONUP, 2)}, {kDown, kUp}},
      {"any other high word is Mouse5", "Mouse5", {button(WM_XBUTTONDOWN, 3), button(WM_XBUTTONUP, 0)}, {kDown, kUp}},
      {"first extra button is not Mouse5", "Mouse5", {button(WM_XBUTTONDOWN, 1)}, {}},
      {"mouse release without press", "Mouse3", {button(WM_MBUTTONUP), button(WM_MBUTTONUP)}, {}},
      {"mouse negative hook code", "Mouse3", {button(WM_MBUTTONDOWN, 0, -1)}, {}},
      {"left, right and wheel never",
       "Mouse3",
       {button(WM_LBUTTONDOWN), button(WM_RBUTTONDOWN), button(WM_MOUSEWHEEL, 120), button(WM_MOUSEHWHEEL, 120),
        button(WM_MOUSEMOVE), button(WM_LBUTTONUP), button(WM_RBUTTONUP)},
       {}},
      {"left, right and wheel never, extra chosen",
       "Mouse4",
       {button(WM_LBUTTONDOWN), button(WM_RBUTTONDOWN), button(WM_MOUSEWHEEL, 1), button(WM_MOUSEHWHEEL, 1)},
       {}},
      {"a key chosen: buttons never",
       "KeyV",
       {button(WM_MBUTTONDOWN), button(WM_XBUTTONDOWN, 1), button(WM_XBUTTONDOWN, 2)},
       {}},
  };
  for (const auto& c : cases) {
    configure(c.key_name, true);
    for (const auto& input : c.inputs) feed(input);
    EXPECT_EQ(take_reports(), c.reports) << c.what;
    configure("Space", false);
    take_reports();
  }
}

TEST_F(PttHooks, SwitchedOffNothingReportsOrChanges) {
  configure("KeyV", false);
  for (const auto& input : {key(WM_KEYDOWN, 'V'), key(WM_KEYDOWN, VK_SPACE)}) feed(input);
  EXPECT_FALSE(push_to_talk_state().pressed.load());
  configure("Mouse3", false);
  feed(button(WM_MBUTTONDOWN));
  EXPECT_FALSE(push_to_talk_state().pressed.load());
  EXPECT_TRUE(take_reports().empty());
}

TEST_F(PttHooks, ConfigureWhileHeldReportsTheReleaseOnceBeforeItAnswers) {
  configure("KeyV", true);
  feed(key(WM_KEYDOWN, 'V'));
  EXPECT_EQ(take_reports(), std::vector<std::string>{kDown});

  // Same key, still on: released at once, and the next repeat presses it again.
  configure("KeyV", true);
  EXPECT_EQ(take_reports(), std::vector<std::string>{kUp});
  feed(key(WM_KEYDOWN, 'V'));
  EXPECT_EQ(take_reports(), std::vector<std::string>{kDown});

  // Switched off while held: one release, then nothing, not even the key's own release.
  configure("KeyV", false);
  EXPECT_EQ(take_reports(), std::vector<std::string>{kUp});
  for (const auto& input : {key(WM_KEYUP, 'V'), key(WM_KEYDOWN, 'V'), key(WM_KEYDOWN, 'B')}) feed(input);
  EXPECT_TRUE(take_reports().empty());

  // Nothing held: configuring reports nothing.
  configure("KeyB", true);
  configure("", false);
  EXPECT_TRUE(take_reports().empty());
}

// Configure on one thread and hook calls on another: a change is reported by exactly one of
// them, so the reports balance to the final state.
TEST_F(PttHooks, ConcurrentConfigureAndHooksNeverReportAChangeTwice) {
  configure("KeyV", true);
  constexpr int kRounds = 20000;
  std::latch start(2);
  // The hooks go on until configuring has ended, so the two overlap however the threads are
  // scheduled, and the last key chosen (V) is pressed at least once.
  std::atomic<bool> configured{false};
  std::thread hooks([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds || !configured.load(); ++i) {
      feed(key(WM_KEYDOWN, 'V'));
      feed(key(WM_KEYDOWN, 'V'));
      feed(key(WM_KEYUP, 'V'));
      feed(key(WM_KEYDOWN, 'V'));
    }
  });
  start.arrive_and_wait();
  for (int i = 0; i < kRounds; ++i) configure(i % 3 == 0 ? "KeyB" : "KeyV", true);
  configured.store(true);
  hooks.join();
  auto reports = take_reports();
  auto downs = std::ranges::count(reports, std::string(kDown));
  auto ups = std::ranges::count(reports, std::string(kUp));
  EXPECT_GT(downs, 0);
  EXPECT_EQ(downs - ups, push_to_talk_state().pressed.load() ? 1 : 0);
}

}  // namespace
