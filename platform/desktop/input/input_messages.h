// How X key and button events become the messages of Windows' low-level hooks: key-down and
// key-up (the system-key forms while Alt is held, or for F10), the repeats of a held key, and
// the mouse-button and wheel messages with their `mouseData`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qv::desktop::input {

struct KeyMessage {
  uint32_t message = 0;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP
  uint32_t vk = 0;
  bool operator==(const KeyMessage&) const = default;
};

// The keys held down, by X keycode, with the virtual key each was pressed as. Besides the X
// keyboard, the desktop's global shortcut (a key the compositor reports while another program has
// the focus) holds a key of its own, in slot `kShortcutKey`, which X never uses. When both report
// the same key, the pair is one key: its press is told once, its release once both let go.
class KeyboardTracker {
 public:
  static constexpr uint8_t kShortcutKey = 0;

  // The key-down message; none when the other source holds the same key already.
  std::optional<KeyMessage> press(uint8_t keycode, uint32_t vk);
  // The virtual key a release reports is the one its press had; `vk` serves a key whose press
  // was not seen (held before we started watching). None while the other source still holds it.
  std::optional<KeyMessage> release(uint8_t keycode, uint32_t vk);
  // A key found held when watching began: no message, but it repeats like a key just pressed.
  void hold(uint8_t keycode, uint32_t vk);
  // The key that repeats while held: the last one pressed, until it is released.
  std::optional<uint8_t> repeating_key() const { return repeating_; }
  // The key-down message of one automatic repeat of that key.
  std::optional<KeyMessage> repeat() const;

 private:
  uint32_t key_down_message(uint32_t vk) const;
  bool is_down(uint32_t vk_a, uint32_t vk_b) const;
  bool held_by_other_source(uint8_t keycode, uint32_t vk) const;

  std::array<uint32_t, 256> down_vk_{};  // 0: up
  std::optional<uint8_t> repeating_;
};

struct MouseMessage {
  uint32_t message = 0;
  uint32_t mouse_data = 0;  // the high word carries the extra button or the wheel delta
  bool operator==(const MouseMessage&) const = default;
};

// X buttons: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right, 8/9 the extra
// buttons (back, forward). Wheel "releases" and buttons past 9 have no message.
std::optional<MouseMessage> mouse_message(uint32_t button, bool press);

}  // namespace qv::desktop::input
