// Global low-level keyboard and mouse hooks with a Windows-shaped interface, realised on X11:
// the installing thread gets its own X connection and watches the XInput2 raw key and button
// events of every master device on the root window. Input is only watched, never grabbed or
// swallowed. Every function here belongs to the thread that installs the hooks: the hook
// procedures run on it, inside `get_message`. Keys are named by their place on the keyboard
// whatever the layout (virtual_key_of_key), and keymap and repeat changes are followed. In a
// Wayland session the keyboard hook also gets the key given to set_global_shortcut_key from the
// desktop portal (global_shortcuts_portal.h), whatever window has the focus.
#pragma once

#include "platform/desktop/win_types.h"

#include <cstdint>

namespace qv::desktop::input {

using HookProc = win::LRESULT (*)(int code, win::WPARAM wparam, win::LPARAM lparam);

struct HookRecord;
using HookHandle = HookRecord*;

// A message posted to the thread (post_thread_message).
struct Message {
  uint32_t message = 0;
  win::WPARAM wparam = 0;
  win::LPARAM lparam = 0;
};

// Installs `proc` for every key (WH_KEYBOARD_LL) or every mouse button and wheel turn
// (WH_MOUSE_LL) of the desktop. Keys held when the first keyboard hook is installed repeat
// from then on like keys just pressed. Null when it cannot be installed: another hook kind, no X
// server, no XInput 2.1 or later. The keyboard procedure gets a KBDLLHOOKSTRUCT, key repeats included;
// the mouse procedure an MSLLHOOKSTRUCT (pointer moves are not reported, and `pt` is not
// filled: raw events carry no position).
HookHandle set_windows_hook_ex(int id_hook, HookProc proc);
// Removes a hook of this thread; the X connection closes with the last one.
bool unhook_windows_hook_ex(HookHandle hook);
// The rest of the hook chain: on X11 the event always goes on to its window, so this gives 0.
win::LRESULT call_next_hook_ex(HookHandle hook, int code, win::WPARAM wparam, win::LPARAM lparam);

// The calling thread's id. The first call gives the thread its message queue (as a Windows
// thread's first call to a user function does): a thread hands its id out only once it can
// receive messages. The queue goes when the thread ends; ids are not reused.
uint32_t get_current_thread_id();
// Puts a message in another thread's queue; false when that thread has no queue (it never asked
// for its id, or it has ended). Any thread may post.
bool post_thread_message(uint32_t thread_id, uint32_t message, win::WPARAM wparam, win::LPARAM lparam);

// Waits for the next posted message, calling the hook procedures for the input that arrives
// meanwhile. Gives a value above 0 with a posted message, 0 once WM_QUIT was posted, and -1
// when the X connection broke or this thread has no hook.
int get_message(Message& message);
inline void translate_message(const Message&) {}
inline void dispatch_message(const Message&) {}

}  // namespace qv::desktop::input
