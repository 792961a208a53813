// The Windows-shaped values in which the program's input, enumeration and capture algorithms
// are written. The X11 adapters translate what the X server reports into these; the values
// are the documented numbers of the Windows API, defined here by us.
#pragma once

#include <cstdint>

namespace qv::win {

// Hook codes and window messages of the low-level keyboard and mouse hooks.
inline constexpr int HC_ACTION = 0;

inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;

inline constexpr uint16_t XBUTTON1 = 0x0001;
inline constexpr uint16_t XBUTTON2 = 0x0002;

// Extended window styles used by the capture-source filter.
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

// Virtual-key codes live in platform/desktop/input/virtual_keys.h (the input adapter's table).

}  // namespace qv::win

// ---------------------------------------------------------------------------------------
// Low-level keyboard and mouse hooks.
namespace qv::win {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr int WH_KEYBOARD_LL = 13;

// Posted to a thread, it ends the thread's message loop: GetMessage gives 0.
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr int WH_MOUSE_LL = 14;

struct KBDLLHOOKSTRUCT {
  uint32_t vkCode = 0;
  uint32_t scanCode = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t dwExtraInfo = 0;
};

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct MSLLHOOKSTRUCT {
  POINT pt;
  uint32_t mouseData = 0;  // high word: the extra button (XBUTTON1/2) or the wheel delta
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t dwExtraInfo = 0;
};

inline constexpr uint16_t HIWORD(uint32_t value) { return static_cast<uint16_t>(value >> 16); }

inline constexpr int16_t WHEEL_DELTA = 120;

}  // namespace qv::win
