// The Windows-shaped values in which the program's input, enumeration and capture algorithms
// are written. The X11 adapters translate what the X server reports into these; the values
// are the documented numbers of the Windows API, defined here by us, once.
#pragma once

#include <cstdint>

namespace qv::win {

// ---------------------------------------------------------------------------------------
// Low-level keyboard and mouse hooks: hook codes, window messages and records.

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int WH_MOUSE_LL = 14;
inline constexpr int HC_ACTION = 0;

// Posted to a thread, it ends the thread's message loop: GetMessage gives 0.
inline constexpr uint32_t WM_QUIT = 0x0012;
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

// ---------------------------------------------------------------------------------------
// Virtual-key codes. The X adapter's tables that turn a key into one of them are in
// platform/desktop/input/virtual_keys.h.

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

// ---------------------------------------------------------------------------------------
// Extended window styles, read by the capture-source filter.

inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

// ---------------------------------------------------------------------------------------
// Capture: the pixel format of every frame, B,G,R,A bytes (a DXGI_FORMAT value).

inline constexpr uint32_t DXGI_FORMAT_B8G8R8A8_UNORM = 87;

}  // namespace qv::win
