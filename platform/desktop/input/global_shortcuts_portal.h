// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts) as a second
// source of the keyboard hook's key. In a Wayland session XWayland hands X clients the keyboard
// only while one of their own windows has the focus, so the key that push-to-talk watches is
// also bound through the portal, whose Activated and Deactivated signals report it whatever
// window has the focus. Mouse buttons cannot be bound there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using GMainContext = struct _GMainContext;

namespace qv::desktop::input {

// From any thread: the virtual key that threads with hooks bind as the desktop's global
// shortcut; 0, or a key no keyboard has (the mouse buttons), binds none. A thread whose hooks
// already run rebinds at once; one that installs them later binds this key. Choosing the key
// that is bound (or waiting to be) again binds nothing anew.
void set_global_shortcut_key(uint32_t vk);

// The portal's trigger for a virtual key in the XDG shortcut syntax: the keysym name of the key
// on the US layout ("v", "1", "grave", "F5", "space"); empty for a code no key has.
std::string shortcut_trigger(uint32_t vk);

// What push-to-talk writes to the error stream when the portal cannot report its key, once a run
// and once a key: then only the X keyboard reports it, while an X window has the focus.
inline constexpr char kNoGlobalShortcutsNotice[] =
    "push-to-talk: this Wayland session offers no global shortcuts (the desktop portal's "
    "org.freedesktop.portal.GlobalShortcuts), so the push-to-talk key works only while an X window has the focus\n";
std::string key_not_bound_notice(const std::string& trigger);

// One thread's client of the portal, driven by `context`, which must be the thread's default
// main context and be iterated by it. `on_key` runs there with the bound key's virtual key and
// true on its press, false on its release. The key counts as bound only once the portal lists
// it, in BindShortcuts' answer or later in ShortcutsChanged (as when the user assigns it in the
// desktop's shortcut settings); a portal without the interface, or without its version, binds
// nothing and reports nothing.
class GlobalShortcutsPortal {
 public:
  using KeyHandler = std::function<void(uint32_t vk, bool pressed)>;

  // Null when there is no session bus. Binds the key last given to set_global_shortcut_key.
  static std::unique_ptr<GlobalShortcutsPortal> open(GMainContext* context, KeyHandler on_key);
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

  struct State;

 private:
  explicit GlobalShortcutsPortal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::desktop::input
