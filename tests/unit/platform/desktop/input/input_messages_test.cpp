/*
 * Checks how X input becomes Windows-style key and mouse messages. Keysyms and physical keycodes
 * become virtual-key codes, and shortcut_trigger and keysym_from_virtual_key turn a code back into
 * a keysym name that maps to it. KeyboardTracker merges presses from the X keyboard and from the
 * portal's shortcut slot into one press and one release per key. It also chooses system or plain
 * key messages from the held Alt, Control and F10, and remembers the code each key was pressed
 * with and which key repeats. mouse_message maps X button numbers to button and wheel messages.
 */
#include "platform/desktop/input/input_messages.h"
#include "platform/desktop/input/global_shortcuts_portal.h"
#include "platform/desktop/input/virtual_keys.h"
#include "platform/desktop/win_types.h"
#include "src/ptt/ptt.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace qv::win;
using qv::desktop::input::KeyboardTracker;
using qv::desktop::input::KeyMessage;
using qv::desktop::input::mouse_message;
using qv::desktop::input::MouseMessage;
using qv::desktop::input::virtual_key_from_keysym;
using qv::desktop::input::virtual_key_of_key;

// Zero means no virtual key: non-Latin letters, F25 and the void keysym give none. Keypad
// navigation keysyms give the plain navigation keys, and the level-3 shift counts as right Alt.
TEST(VirtualKeyFromKeysym, CommonKeys) {
  // clang-format off
  const std::pair<uint32_t, uint32_t> cases[] = {
      {XK_a, 'A'}, {XK_z, 'Z'}, {XK_A, 'A'}, {XK_0, '0'}, {XK_9, '9'}, {XK_space, VK_SPACE},
      {XK_F1, VK_F1}, {XK_F10, VK_F10}, {XK_F24, VK_F24}, {XK_KP_0, VK_NUMPAD0}, {XK_KP_9, VK_NUMPAD9},
      {XK_KP_End, VK_END}, {XK_KP_Insert, VK_INSERT}, {XK_KP_Begin, VK_CLEAR}, {XK_KP_Delete, VK_DELETE},
      {XK_KP_Decimal, VK_DECIMAL}, {XK_KP_Enter, VK_RETURN}, {XK_KP_Add, VK_ADD},
      {XK_Shift_L, VK_LSHIFT}, {XK_Shift_R, VK_RSHIFT}, {XK_Control_L, VK_LCONTROL}, {XK_Control_R, VK_RCONTROL},
      {XK_Alt_L, VK_LMENU}, {XK_Alt_R, VK_RMENU}, {XK_ISO_Level3_Shift, VK_RMENU}, {XK_grave, VK_OEM_3},
      {XK_Prior, VK_PRIOR}, {XK_Next, VK_NEXT}, {XK_ISO_Left_Tab, VK_TAB},
      {XK_Cyrillic_a, 0}, {XK_F25, 0}, {XK_VoidSymbol, 0}, {0, 0},
  };
  // clang-format on
  for (const auto& [keysym, vk] : cases) EXPECT_EQ(virtual_key_from_keysym(keysym), vk) << std::hex << keysym;
}

// Every key a page can name must be producible by some key of the keyboard.
TEST(VirtualKeyFromKeysym, CoversEveryKeyboardCodeANameGives) {
  // Walking every 16-bit keysym collects every code the mapping can give; keysyms above 0xffff are
  // not visited.
  std::set<uint32_t> produced;
  for (uint32_t keysym = 0; keysym <= 0xffff; ++keysym) produced.insert(virtual_key_from_keysym(keysym));
  std::vector<std::string> names = {"Space",     "Tab",        "Enter",       "Escape",       "Backspace", "CapsLock",
                                    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",   "AltRight",
                                    "Backquote", "Insert",     "Delete",      "Home",         "End",       "PageUp",
                                    "PageDown",  "ArrowLeft",  "ArrowUp",     "ArrowRight",   "ArrowDown"};
  // prefix is taken by value, so appending the character leaves the caller's string unchanged.
  auto name = [](std::string prefix, char c) {
    prefix.push_back(c);
    return prefix;
  };
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(name("Key", c));
  for (char c = '0'; c <= '9'; ++c) {
    names.push_back(name("Digit", c));
    names.push_back(name("Numpad", c));
  }
  for (int n = 1; n <= 24; ++n) {
    std::string f = "F";
    f += std::to_string(n);
    names.push_back(f);
  }
  // ptt_key_from_name turns each name into a virtual-key code, which must be one that some keysym
  // produces.
  for (const auto& name : names) EXPECT_TRUE(produced.contains(qv::ptt::ptt_key_from_name(name))) << name;
}

// Keys by X key code (evdev + 8) and the level-0 keysym of each of their groups, as Windows
// gives them whatever the layout's letters.
TEST(VirtualKeyOfKey, PhysicalKeysOnAnyLayout) {
  // keycode is the X keycode, so 55 is evdev 47; groups lists the level-0 keysym of each layout
  // group in order, and vk is the code expected for that key.
  const struct {
    const char* what;
    uint32_t keycode;
    std::vector<uint32_t> groups;
    uint32_t vk;
  } cases[] = {
      {"us V", 55, {XK_v}, 'V'},
      {"ru,us V: the second group's letter", 55, {XK_Cyrillic_em, XK_v}, 'V'},
      {"ru alone V: its US place", 55, {XK_Cyrillic_em}, 'V'},
      {"greek,ru,us A: the first Latin group", 38, {XK_Greek_alpha, XK_Cyrillic_ef, XK_a}, 'A'},
      {"ru,us backquote", 49, {XK_Cyrillic_io, XK_grave}, VK_OEM_3},
      {"ru bracket: its US place", 34, {XK_Cyrillic_ha}, VK_OEM_4},
      {"ru backslash: its own ASCII symbol", 51, {XK_backslash}, VK_OEM_5},
      {"fr digit row 1", 10, {XK_ampersand}, '1'},
      {"fr digit row 0", 19, {XK_agrave}, '0'},
      {"fr A on the US Q", 24, {XK_a}, 'A'},
      {"fr u-grave: its US place", 48, {XK_ugrave}, VK_OEM_7},
      {"fr twosuperior: its US place", 49, {XK_twosuperior}, VK_OEM_3},
      {"us,fr semicolon: the first group's symbol wins a later letter", 47, {XK_semicolon, XK_m}, VK_OEM_1},
      {"de dead key: its US place", 21, {XK_dead_acute}, VK_OEM_PLUS},
      {"F5", 71, {XK_F5}, VK_F1 + 4},
      {"keypad End", 87, {XK_KP_End}, VK_END},
      {"no groups: the US place", 55, {}, 'V'},
      {"a key the US layout lacks, no code", 200, {XK_Cyrillic_a}, 0},
  };
  // The cases require a Latin letter from the first group that has one, and a symbol in the first
  // group to win over a later letter. A key falls back to its US place when no group gives a
  // usable keysym. A keycode with no US place and no Latin keysym gives 0.
  for (const auto& c : cases) EXPECT_EQ(virtual_key_of_key(c.keycode, c.groups), c.vk) << c.what;
}

// The portal's trigger names the key the page chose, in the keysym names of the US layout.
TEST(ShortcutTrigger, KeysymNamesAndBackAgain) {
  using qv::desktop::input::shortcut_trigger;
  // clang-format off
  const std::pair<uint32_t, const char*> cases[] = {
      {'V', "v"}, {'1', "1"}, {VK_OEM_3, "grave"}, {VK_F1 + 4, "F5"}, {VK_F24, "F24"}, {VK_SPACE, "space"},
      {VK_TAB, "Tab"}, {VK_RETURN, "Return"}, {VK_INSERT, "Insert"}, {VK_NUMPAD0 + 3, "KP_3"},
      {VK_LSHIFT, "Shift_L"}, {VK_RMENU, "Alt_R"}, {VK_MBUTTON, ""}, {VK_XBUTTON2, ""}, {0, ""},
  };
  // clang-format on
  for (const auto& [vk, name] : cases) EXPECT_EQ(shortcut_trigger(vk), name) << vk;
  // Every code a keysym gives names a keysym that gives the same code back.
  for (uint32_t keysym = 0; keysym <= 0xffff; ++keysym) {
    // keysym_from_virtual_key need not return the keysym the scan started from: XK_A and XK_a both
    // give 'A', and only the code produced by the returned keysym is checked.
    uint32_t vk = virtual_key_from_keysym(keysym);
    if (vk != 0) {
      EXPECT_EQ(virtual_key_from_keysym(qv::desktop::input::keysym_from_virtual_key(vk)), vk) << std::hex << keysym;
    }
  }
}

// The portal's key (slot 0) and the same key from the X keyboard are one key: one press while
// either holds it, one release when both have let go, whichever reports first.
TEST(KeyboardTracker, ShortcutAndKeyboardReportingOneKeyGiveOnePressAndOneRelease) {
  // kShortcutKey is the keycode slot through which portal shortcut events reach the tracker,
  // alongside real X keycodes such as 55.
  constexpr uint8_t kShortcut = KeyboardTracker::kShortcutKey;
  const KeyMessage down{WM_KEYDOWN, 'V'}, up{WM_KEYUP, 'V'};
  const struct {
    const char* what;
    std::vector<std::pair<uint8_t, bool>> events;  // (keycode, press)
    std::vector<std::optional<KeyMessage>> messages;
  } cases[] = {
      {"keyboard first",
       {{55, true}, {kShortcut, true}, {55, false}, {kShortcut, false}},
       {down, std::nullopt, std::nullopt, up}},
      {"shortcut first",
       {{kShortcut, true}, {55, true}, {kShortcut, false}, {55, false}},
       {down, std::nullopt, std::nullopt, up}},
      {"shortcut alone", {{kShortcut, true}, {kShortcut, false}}, {down, up}},
      {"one after the other", {{55, true}, {55, false}, {kShortcut, true}, {kShortcut, false}}, {down, up, down, up}},
  };
  for (const auto& c : cases) {
    KeyboardTracker keys;
    std::vector<std::optional<KeyMessage>> got;
    // press and release return an empty optional when the event is folded into a key already
    // reported, so got lines up one-to-one with events.
    for (auto [keycode, press] : c.events) got.push_back(press ? keys.press(keycode, 'V') : keys.release(keycode, 'V'));
    EXPECT_EQ(got, c.messages) << c.what;
    // Each sequence ends with every key released, so nothing is left to repeat.
    EXPECT_FALSE(keys.repeat()) << c.what;
  }
  // Another key of the same code from the keyboard stays a key of its own.
  KeyboardTracker keys;
  // Keycodes 36 and 104 share VK_RETURN but are separate keys, so the second press reports its own
  // key-down instead of being merged the way the shortcut slot is.
  EXPECT_EQ(keys.press(36, VK_RETURN), (KeyMessage{WM_KEYDOWN, VK_RETURN}));
  EXPECT_EQ(keys.press(104, VK_RETURN), (KeyMessage{WM_KEYDOWN, VK_RETURN}));
}

TEST(KeyboardTracker, AKeyHeldWhenWatchingBeginsRepeatsAndReportsItsRelease) {
  KeyboardTracker keys;
  // hold records a key that was already down before watching began, and that key then repeats as a
  // key-down.
  keys.hold(55, 'V');
  EXPECT_EQ(keys.repeat(), (KeyMessage{WM_KEYDOWN, 'V'}));
  // The release is given code 0 yet reports 'V', the code recorded by hold, and it ends the
  // repeat.
  EXPECT_EQ(keys.release(55, 0), (KeyMessage{WM_KEYUP, 'V'}));
  EXPECT_FALSE(keys.repeat());
}

TEST(KeyboardTracker, SystemKeyMessagesWithAltOrF10) {
  KeyboardTracker keys;
  // Alt itself, and keys typed while it is held, are system keys; its release too.
  EXPECT_EQ(keys.press(64, VK_LMENU), (KeyMessage{WM_SYSKEYDOWN, VK_LMENU}));
  EXPECT_EQ(keys.press(55, 'V'), (KeyMessage{WM_SYSKEYDOWN, 'V'}));
  EXPECT_EQ(keys.release(55, 'V'), (KeyMessage{WM_SYSKEYUP, 'V'}));
  EXPECT_EQ(keys.release(64, VK_LMENU), (KeyMessage{WM_SYSKEYUP, VK_LMENU}));
  EXPECT_EQ(keys.press(55, 'V'), (KeyMessage{WM_KEYDOWN, 'V'}));
  EXPECT_EQ(keys.release(55, 'V'), (KeyMessage{WM_KEYUP, 'V'}));
  // With Control held as well they are plain keys.
  keys.press(37, VK_LCONTROL);
  keys.press(108, VK_RMENU);
  EXPECT_EQ(keys.press(55, 'V'), (KeyMessage{WM_KEYDOWN, 'V'}));
  keys.release(55, 'V');
  keys.release(108, VK_RMENU);
  keys.release(37, VK_LCONTROL);
  // F10 on its own, with no Alt held, gives system messages for both press and release.
  EXPECT_EQ(keys.press(76, VK_F10), (KeyMessage{WM_SYSKEYDOWN, VK_F10}));
  EXPECT_EQ(keys.release(76, VK_F10), (KeyMessage{WM_SYSKEYUP, VK_F10}));
}

TEST(KeyboardTracker, ReleaseReportsTheKeyItsPressHad) {
  KeyboardTracker keys;
  keys.press(87, VK_NUMPAD0 + 1);  // Num Lock switched off while the key is down
  // Key 87 was pressed as Numpad1, so its release reports Numpad1 even though its current code is
  // VK_END.
  EXPECT_EQ(keys.release(87, VK_END), (KeyMessage{WM_KEYUP, VK_NUMPAD0 + 1}));
  // A key already held when watching began.
  EXPECT_EQ(keys.release(87, VK_END), (KeyMessage{WM_KEYUP, VK_END}));
}

TEST(KeyboardTracker, OnlyTheLastPressedKeyRepeats) {
  KeyboardTracker keys;
  EXPECT_FALSE(keys.repeat());
  keys.press(38, 'A');
  EXPECT_EQ(keys.repeat(), (KeyMessage{WM_KEYDOWN, 'A'}));
  keys.press(64, VK_LMENU);
  EXPECT_EQ(keys.repeat(), (KeyMessage{WM_SYSKEYDOWN, VK_LMENU}));
  keys.press(39, 'S');
  keys.release(38, 'A');  // an earlier key's release leaves the repeat alone
  // S was pressed last while Alt is held, so it repeats as a system key-down even after the
  // earlier A is released.
  EXPECT_EQ(keys.repeat(), (KeyMessage{WM_SYSKEYDOWN, 'S'}));
  keys.release(39, 'S');
  EXPECT_FALSE(keys.repeat());  // Alt is still down but no longer repeats, as on Windows
  EXPECT_FALSE(keys.repeating_key());
}

TEST(MouseMessage, ButtonsAndWheel) {
  // high puts a signed 16-bit value in the upper half of a 32-bit word: 120 becomes 0x00780000,
  // and -120, as 0xff88, becomes 0xff880000.
  auto high = [](int16_t v) { return static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16; };
  const struct {
    uint32_t button;
    bool press;
    std::optional<MouseMessage> message;
  } cases[] = {
      {1, true, MouseMessage{WM_LBUTTONDOWN, 0}},
      {1, false, MouseMessage{WM_LBUTTONUP, 0}},
      {2, true, MouseMessage{WM_MBUTTONDOWN, 0}},
      {2, false, MouseMessage{WM_MBUTTONUP, 0}},
      {3, true, MouseMessage{WM_RBUTTONDOWN, 0}},
      {3, false, MouseMessage{WM_RBUTTONUP, 0}},
      {4, true, MouseMessage{WM_MOUSEWHEEL, high(120)}},
      {5, true, MouseMessage{WM_MOUSEWHEEL, high(-120)}},
      {6, true, MouseMessage{WM_MOUSEHWHEEL, high(-120)}},
      {7, true, MouseMessage{WM_MOUSEHWHEEL, high(120)}},
      {4, false, std::nullopt},
      {7, false, std::nullopt},
      {8, true, MouseMessage{WM_XBUTTONDOWN, high(1)}},
      {8, false, MouseMessage{WM_XBUTTONUP, high(1)}},
      {9, true, MouseMessage{WM_XBUTTONDOWN, high(2)}},
      {9, false, MouseMessage{WM_XBUTTONUP, high(2)}},
      {0, true, std::nullopt},
      {10, true, std::nullopt},
      {10, false, std::nullopt},
  };
  // Buttons 4 and 5 give +120 and -120 on the vertical wheel, 6 and 7 give -120 and +120 on the
  // horizontal one, and wheel releases give nothing. Buttons 8 and 9 are X buttons 1 and 2, and
  // numbers outside 1 to 9 give nothing.
  for (const auto& c : cases) EXPECT_EQ(mouse_message(c.button, c.press), c.message) << c.button << c.press;
}

}  // namespace
