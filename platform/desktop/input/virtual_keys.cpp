#include "platform/desktop/input/virtual_keys.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace qv::desktop::input {

using namespace qv::win;

namespace {

// Runs of keysyms that give runs of codes; the lower-case letters first, as the US layout's keys
// have them at their first level.
struct KeysymRange {
  uint32_t first_keysym, last_keysym, first_vk;
};
constexpr KeysymRange kKeysymRanges[] = {
    {XK_a, XK_z, 'A'}, {XK_A, XK_Z, 'A'}, {XK_0, XK_9, '0'}, {XK_F1, XK_F24, VK_F1}, {XK_KP_0, XK_KP_9, VK_NUMPAD0},
};

// Keysyms outside those runs. Where several
// keysyms give one code, the first listed is the one the US layout has on that key.
constexpr std::pair<uint32_t, uint32_t> kKeysymKeys[] = {
    {XK_space, VK_SPACE},
    {XK_Tab, VK_TAB},
    {XK_ISO_Left_Tab, VK_TAB},
    {XK_Return, VK_RETURN},
    {XK_Escape, VK_ESCAPE},
    {XK_BackSpace, VK_BACK},
    {XK_Caps_Lock, VK_CAPITAL},
    {XK_Shift_L, VK_LSHIFT},
    {XK_Shift_R, VK_RSHIFT},
    {XK_Control_L, VK_LCONTROL},
    {XK_Control_R, VK_RCONTROL},
    {XK_Alt_L, VK_LMENU},
    {XK_Meta_L, VK_LMENU},
    {XK_Alt_R, VK_RMENU},
    {XK_Meta_R, VK_RMENU},
    {XK_ISO_Level3_Shift, VK_RMENU},  // AltGr
    {XK_Mode_switch, VK_RMENU},
    {XK_Super_L, VK_LWIN},
    {XK_Super_R, VK_RWIN},
    {XK_Menu, VK_APPS},
    {XK_Insert, VK_INSERT},
    {XK_Delete, VK_DELETE},
    {XK_Home, VK_HOME},
    {XK_End, VK_END},
    {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},
    {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},
    {XK_Print, VK_SNAPSHOT},
    {XK_Sys_Req, VK_SNAPSHOT},
    {XK_Scroll_Lock, VK_SCROLL},
    {XK_Pause, VK_PAUSE},
    {XK_Break, VK_PAUSE},
    {XK_Num_Lock, VK_NUMLOCK},
    {XK_Help, VK_HELP},
    // The keypad without Num Lock: the navigation keys' codes, as Windows gives them.
    {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},
    {XK_KP_Home, VK_HOME},
    {XK_KP_End, VK_END},
    {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},
    {XK_KP_Left, VK_LEFT},
    {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},
    {XK_KP_Down, VK_DOWN},
    {XK_KP_Begin, VK_CLEAR},
    {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Separator, VK_SEPARATOR},
    {XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, VK_ADD},
    {XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Divide, VK_DIVIDE},
    {XK_KP_Enter, VK_RETURN},
    {XK_KP_Space, VK_SPACE},
    {XK_KP_Tab, VK_TAB},
    {XK_grave, VK_OEM_3},
    {XK_minus, VK_OEM_MINUS},
    {XK_equal, VK_OEM_PLUS},
    {XK_bracketleft, VK_OEM_4},
    {XK_bracketright, VK_OEM_6},
    {XK_backslash, VK_OEM_5},
    {XK_semicolon, VK_OEM_1},
    {XK_apostrophe, VK_OEM_7},
    {XK_comma, VK_OEM_COMMA},
    {XK_period, VK_OEM_PERIOD},
    {XK_slash, VK_OEM_2},
    {XK_less, VK_OEM_102},
};

// The US layout by evdev key code (X key code = evdev code + 8): the letters and the OEM keys
// that Windows gives there. The digit row is 10..19.
constexpr uint32_t kFirstUsKey = 20;
// clang-format off
constexpr std::array<uint32_t, 75> kUsKeys = {
    VK_OEM_MINUS, VK_OEM_PLUS, 0, 0,                                            // 20..23
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', VK_OEM_4, VK_OEM_6, 0, 0,  // 24..37
    'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', VK_OEM_1, VK_OEM_7, VK_OEM_3,  // 38..49
    0, VK_OEM_5,                                                                // 50..51
    'Z', 'X', 'C', 'V', 'B', 'N', 'M', VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2,   // 52..61
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 62..93
    VK_OEM_102,                                                                 // 94
};
// clang-format on

bool is_latin_letter(uint32_t keysym) {
  return (keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_A && keysym <= XK_Z);
}

}  // namespace

uint32_t virtual_key_from_keysym(uint32_t keysym) {
  for (const auto& range : kKeysymRanges)
    if (keysym >= range.first_keysym && keysym <= range.last_keysym)
      return range.first_vk + (keysym - range.first_keysym);
  for (const auto& [from, vk] : kKeysymKeys)
    if (from == keysym) return vk;
  return 0;
}

uint32_t keysym_from_virtual_key(uint32_t vk) {
  for (const auto& range : kKeysymRanges)
    if (vk >= range.first_vk && vk <= range.first_vk + (range.last_keysym - range.first_keysym))
      return range.first_keysym + (vk - range.first_vk);
  for (const auto& [keysym, code] : kKeysymKeys)
    if (code == vk) return keysym;
  return 0;
}

uint32_t us_layout_virtual_key(uint32_t keycode) {
  if (keycode >= 10 && keycode <= 18) return '1' + (keycode - 10);
  if (keycode == 19) return '0';
  if (keycode < kFirstUsKey || keycode - kFirstUsKey >= kUsKeys.size()) return 0;
  return kUsKeys[keycode - kFirstUsKey];
}

uint32_t virtual_key_of_key(uint32_t keycode, std::span<const uint32_t> group_keysyms) {
  // The digit row gives its digits whatever the layout puts there, as on Windows (AZERTY too).
  uint32_t us = us_layout_virtual_key(keycode);
  if (us >= '0' && us <= '9') return us;
  if (group_keysyms.empty()) return us;
  if (uint32_t first = virtual_key_from_keysym(group_keysyms.front())) return first;
  // The first group has no code for the key (a Cyrillic letter, an accented one, a dead key):
  // a later group's Latin letter names it, else its place on the US layout.
  for (uint32_t keysym : group_keysyms.subspan(1))
    if (is_latin_letter(keysym)) return virtual_key_from_keysym(keysym);
  return us;
}

bool is_keypad_navigation_keysym(uint32_t keysym) {
  switch (keysym) {
    case XK_KP_Insert:
    case XK_KP_Delete:
    case XK_KP_Home:
    case XK_KP_End:
    case XK_KP_Prior:
    case XK_KP_Next:
    case XK_KP_Left:
    case XK_KP_Up:
    case XK_KP_Right:
    case XK_KP_Down:
    case XK_KP_Begin: return true;
    default: return false;
  }
}

}  // namespace qv::desktop::input
