// The tables that turn an X key into a Windows virtual-key code (win_types.h) and back.
#pragma once

#include "platform/desktop/win_types.h"

#include <cstdint>
#include <span>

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
