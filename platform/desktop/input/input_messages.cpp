#include "platform/desktop/input/input_messages.h"

#include "platform/desktop/input/virtual_keys.h"
#include "platform/desktop/win_types.h"

namespace qv::desktop::input {

using namespace qv::win;

bool KeyboardTracker::is_down(uint32_t vk_a, uint32_t vk_b) const {
  for (uint32_t vk : down_vk_)
    if (vk == vk_a || vk == vk_b) return true;
  return false;
}

// Windows sends the system-key messages for keys typed with Alt held (but not with Control
// too) and for F10.
uint32_t KeyboardTracker::key_down_message(uint32_t vk) const {
  bool alt = is_down(VK_LMENU, VK_RMENU);
  bool ctrl = is_down(VK_LCONTROL, VK_RCONTROL);
  return (alt && !ctrl) || vk == VK_F10 ? WM_SYSKEYDOWN : WM_KEYDOWN;
}

bool KeyboardTracker::held_by_other_source(uint8_t keycode, uint32_t vk) const {
  if (vk == 0) return false;
  if (keycode != kShortcutKey) return down_vk_[kShortcutKey] == vk;
  for (size_t k = 1; k < down_vk_.size(); ++k)
    if (down_vk_[k] == vk) return true;
  return false;
}

std::optional<KeyMessage> KeyboardTracker::press(uint8_t keycode, uint32_t vk) {
  bool told = held_by_other_source(keycode, vk);
  down_vk_[keycode] = vk;
  repeating_ = keycode;
  if (told) return std::nullopt;
  return KeyMessage{key_down_message(vk), vk};
}

std::optional<KeyMessage> KeyboardTracker::release(uint8_t keycode, uint32_t vk) {
  if (down_vk_[keycode] != 0) vk = down_vk_[keycode];
  // Judged with the key still down, so releasing Alt itself is a system key-up.
  uint32_t message = key_down_message(vk) == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP;
  down_vk_[keycode] = 0;
  if (repeating_ == keycode) repeating_.reset();
  if (held_by_other_source(keycode, vk)) return std::nullopt;
  return KeyMessage{message, vk};
}

void KeyboardTracker::hold(uint8_t keycode, uint32_t vk) {
  down_vk_[keycode] = vk;
  repeating_ = keycode;
}

std::optional<KeyMessage> KeyboardTracker::repeat() const {
  if (!repeating_) return std::nullopt;
  uint32_t vk = down_vk_[*repeating_];
  return KeyMessage{key_down_message(vk), vk};
}

namespace {
constexpr uint32_t high_word(int32_t value) { return static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16; }
}  // namespace

std::optional<MouseMessage> mouse_message(uint32_t button, bool press) {
  switch (button) {
    case 1: return MouseMessage{press ? WM_LBUTTONDOWN : WM_LBUTTONUP, 0};
    case 2: return MouseMessage{press ? WM_MBUTTONDOWN : WM_MBUTTONUP, 0};
    case 3: return MouseMessage{press ? WM_RBUTTONDOWN : WM_RBUTTONUP, 0};
    case 8: return MouseMessage{press ? WM_XBUTTONDOWN : WM_XBUTTONUP, high_word(XBUTTON1)};
    case 9: return MouseMessage{press ? WM_XBUTTONDOWN : WM_XBUTTONUP, high_word(XBUTTON2)};
    default: break;
  }
  if (!press) return std::nullopt;
  switch (button) {
    case 4: return MouseMessage{WM_MOUSEWHEEL, high_word(WHEEL_DELTA)};
    case 5: return MouseMessage{WM_MOUSEWHEEL, high_word(-WHEEL_DELTA)};
    case 6: return MouseMessage{WM_MOUSEHWHEEL, high_word(-WHEEL_DELTA)};
    case 7: return MouseMessage{WM_MOUSEHWHEEL, high_word(WHEEL_DELTA)};
    default: return std::nullopt;
  }
}

}  // namespace qv::desktop::input
