// A tray icon's menu exported over D-Bus as com.canonical.dbusmenu (version 3), from the menu's
// model (PageMenu): submenus, check items, separators, icons, enabled state, labels and shortcuts.
// Every change of the model grows the menu's revision and is signalled to the host:
// LayoutUpdated when entries come, go or move, ItemsPropertiesUpdated when only their properties
// change.
//
// What a caller on the bus may make it do is bounded (dbusmenu_limits): a call that asks for more
// is answered with org.freedesktop.DBus.Error.LimitsExceeded at once, and the menu keeps working.
//
// Everything here runs on the main thread: calls are dispatched by its GLib context.
#pragma once

#include "platform/webshell/backend.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::webshell::gtk {

namespace dbusmenu_limits {
// Entries of one exported menu, its submenus' included: a host lays the whole menu out in one
// answer, and a tray menu a person can use is far smaller.
inline constexpr size_t kEntries = 1000;
// Submenus nested in one another. A layout nests three D-Bus containers per level (a struct, its
// array of children, each child's variant), and the bus refuses messages nested deeper than 64.
inline constexpr size_t kDepth = 16;
// Ids (or events) in one GetGroupProperties, EventGroup or AboutToShowGroup call: a host asks for
// the entries it shows, never more than the menu holds.
inline constexpr size_t kIdsPerCall = kEntries;
// Property names in one call's filter: dbusmenu defines about a dozen.
inline constexpr size_t kPropertyNames = 64;
// A menu entry's icon is sent as a PNG of at most this many pixels a side (a menu shows 16).
inline constexpr int kIconSide = 32;
}  // namespace dbusmenu_limits

// Whether `menu` can be exported: an error naming the bound it passes.
[[nodiscard]] Result<> check_exportable(const PageMenu& menu);

// A menu text as a dbusmenu label: "&" marks the next character as the mnemonic ("&&" is a plain
// "&"), which dbusmenu writes "_"; a plain "_" is written doubled.
std::string dbusmenu_label(std::string_view text);

// "CmdOrCtrl+Shift+Q" and the like (parse_accelerator of accelerator.h) as a GTK key and modifiers.
[[nodiscard]] Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text);

// A GTK accelerator as a dbusmenu shortcut: the modifiers' names, then the key's ({"Control", "q"}).
std::vector<std::string> dbusmenu_shortcut(guint key, GdkModifierType mods);

class SniMenu {
 public:
  // Called with the activated entry's uid (PageMenuNode::uid) once the host's call is answered.
  using Activate = std::function<void(uint64_t uid)>;

  // Exports an empty menu at `path` on `connection` (which it keeps a reference to).
  SniMenu(GDBusConnection* connection, std::string path, Activate activate);
  ~SniMenu();
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;

  // Shows `menu`. An error (nothing changes) when it cannot be exported (check_exportable) or an
  // icon cannot be encoded.
  [[nodiscard]] Result<> set(const PageMenu& menu);
  const std::string& path() const;
  // Whether the export on the bus succeeded.
  bool exported() const;
  uint32_t revision() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::webshell::gtk
