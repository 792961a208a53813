// A tray icon's menu exported over D-Bus as com.canonical.dbusmenu (version 3), from the menu's
// model (menu_model.h): submenus, check items, separators, icons, enabled state, labels and
// shortcuts. Every change of the model grows the menu's revision and is signalled to the host:
// LayoutUpdated when entries come, go or move, ItemsPropertiesUpdated when only their properties
// change. Only what changed is made again: each entry's properties are kept, each icon is encoded
// as PNG once, and a GetLayout answer is built once per revision and request.
//
// What a caller on the bus may make it do is bounded (dbusmenu_limits): a call that asks for more
// is answered with org.freedesktop.DBus.Error.LimitsExceeded at once, on the connection's own
// thread (it never reaches the main thread), and the menu keeps working. Large answers the caller
// has not yet read are bounded too: further ones wait until those are written.
//
// Everything else here runs on the main thread: calls are dispatched by its GLib context.
#pragma once

#include "platform/webshell/backend.h"
#include "platform/webshell/page_limits.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::webshell::gtk {

namespace dbusmenu_limits {
// Ids (or events) in one GetGroupProperties, EventGroup or AboutToShowGroup call: a host asks for
// the entries it shows, never more than a tray menu holds.
inline constexpr size_t kIdsPerCall = limits::kTrayMenuEntries;
// Property names in one call's filter: dbusmenu defines about a dozen.
inline constexpr size_t kPropertyNames = 64;
// One call's arguments, its Event data among them: 1000 events of a host's EventGroup take about
// 40 KiB.
inline constexpr size_t kCallBytes = 256u << 10;
// A menu entry's icon is sent as a PNG of at most this many pixels a side (a menu shows 16).
inline constexpr int kIconSide = 32;
// Answers sent and not yet written to the caller: past this, further GetLayout and
// GetGroupProperties answers wait (a tray menu's whole layout with its icons is some MiB).
inline constexpr size_t kAnswerBytesUnwritten = 16u << 20;
// Calls whose answers wait so: past this they are refused.
inline constexpr size_t kWaitingAnswers = 1024;
}  // namespace dbusmenu_limits

class DbusMenu {
 public:
  // Called with the activated entry's uid (PageMenuNode::uid) once the host's call is answered.
  using Activate = std::function<void(uint64_t uid)>;

  // Exports an empty menu at `path` on `connection` (which it keeps a reference to).
  DbusMenu(GDBusConnection* connection, std::string path, Activate activate);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Shows `menu`, which is within the tray menu's bounds (page_limits.h; the core checks them).
  // Icons new to the menu are encoded for a few milliseconds at once and the rest in idle time,
  // each signalled as its entries' new property.
  void set(const PageMenu& menu);
  const std::string& path() const;
  // Whether the export on the bus succeeded.
  bool exported() const;
  uint32_t revision() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::webshell::gtk
