// Windows virtual-key codes (the documented numbers, defined here by us) and the tables that
// turn an X key into one of them.
#pragma once

#include <cstdint>
#include <span>

namespace qv::win {

inline constexpr uint32_t VK_LBUTTON = 0x01;
inline constexpr uint32_t VK_RBUTTON = 0x02;
inline constexpr uint32_t VK_CANCEL = 0x03;
inline constexpr uint32_t VK_MBUTTON = 0x04;
inline constexpr uint32_t VK_XBUTTON1 = 0x05;
inline constexpr uint32_t VK_XBUTTON2 = 0x06;
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_CLEAR = 0x0C;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_PAUSE = 0x13;
inline constexpr uint32_t VK_CAPITAL = 0x14;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_SNAPSHOT = 0x2C;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
inline constexpr uint32_t VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A: the characters' own codes.
inline constexpr uint32_t VK_LWIN = 0x5B;
inline constexpr uint32_t VK_RWIN = 0x5C;
inline constexpr uint32_t VK_APPS = 0x5D;
inline constexpr uint32_t VK_NUMPAD0 = 0x60;
inline constexpr uint32_t VK_NUMPAD9 = 0x69;
inline constexpr uint32_t VK_MULTIPLY = 0x6A;
inline constexpr uint32_t VK_ADD = 0x6B;
inline constexpr uint32_t VK_SEPARATOR = 0x6C;
inline constexpr uint32_t VK_SUBTRACT = 0x6D;
inline constexpr uint32_t VK_DECIMAL = 0x6E;
inline constexpr uint32_t VK_DIVIDE = 0x6F;
inline constexpr uint32_t VK_F1 = 0x70;
inline constexpr uint32_t VK_F10 = 0x79;
inline constexpr uint32_t VK_F24 = 0x87;
inline constexpr uint32_t VK_NUMLOCK = 0x90;
inline constexpr uint32_t VK_SCROLL = 0x91;
inline constexpr uint32_t VK_LSHIFT = 0xA0;
inline constexpr uint32_t VK_RSHIFT = 0xA1;
inline constexpr uint32_t VK_LCONTROL = 0xA2;
inline constexpr uint32_t VK_RCONTROL = 0xA3;
inline constexpr uint32_t VK_LMENU = 0xA4;
inline constexpr uint32_t VK_RMENU = 0xA5;
inline constexpr uint32_t VK_OEM_1 = 0xBA;     // ;:
inline constexpr uint32_t VK_OEM_PLUS = 0xBB;  // =+
inline constexpr uint32_t VK_OEM_COMMA = 0xBC;
inline constexpr uint32_t VK_OEM_MINUS = 0xBD;
inline constexpr uint32_t VK_OEM_PERIOD = 0xBE;
inline constexpr uint32_t VK_OEM_2 = 0xBF;    // /?
inline constexpr uint32_t VK_OEM_3 = 0xC0;    // `~
inline constexpr uint32_t VK_OEM_4 = 0xDB;    // [{
inline constexpr uint32_t VK_OEM_5 = 0xDC;    // \|
inline constexpr uint32_t VK_OEM_6 = 0xDD;    // ]}
inline constexpr uint32_t VK_OEM_7 = 0xDE;    // '"
inline constexpr uint32_t VK_OEM_102 = 0xE2;  // the extra key of ISO keyboards

}  // namespace qv::win

namespace qv::desktop::input {

// The virtual-key code of a keysym as the keyboard's first group and level give it (lower-case
// letters, unshifted digits and punctuation, the keypad's navigation or digit keysyms); 0 for
// a keysym with no code.
uint32_t virtual_key_from_keysym(uint32_t keysym);

// The keysym the US layout gives a virtual key at its first level (lower-case letters); 0 for a
// code no key of that layout has.
uint32_t keysym_from_virtual_key(uint32_t vk);

// The virtual key of an X key code (evdev code + 8) by its place on the US layout: '0'..'9' on
// the digit row, the letters, and the OEM punctuation keys; 0 elsewhere.
uint32_t us_layout_virtual_key(uint32_t keycode);

// The virtual key of one physical key from the level-0 keysym of each of its groups, in group
// order, as Windows would give it whatever the layout's letters: the digit row always gives its
// digits; otherwise the first group's code, or, where that group has none (a Cyrillic letter),
// the first Latin letter of a later group, or else the key's place on the US layout.
uint32_t virtual_key_of_key(uint32_t keycode, std::span<const uint32_t> group_keysyms);

// A keypad key whose keysym without Num Lock is a navigation key (KP_Home ... KP_Delete): with
// Num Lock on, the same key is a digit or the decimal point.
bool is_keypad_navigation_keysym(uint32_t keysym);

}  // namespace qv::desktop::input
