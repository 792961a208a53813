// One StatusNotifierItem: an org.kde.StatusNotifierItem object at a path of its own on the one bus
// connection that carries every item of the process (sni_watcher.h), with its menu at a path of its
// own (menus/dbusmenu.h). What it shows changes in place and is signalled (NewIcon, NewTitle, NewToolTip,
// NewStatus), so the host keeps it where it is; a Passive status asks the host to hide it.
//
// Every method a host may call is answered at once with work of a fixed size: the clicks carry a
// position, Scroll is ignored.
//
// Everything here runs on the main thread: calls are dispatched by its GLib context.
#pragma once

#include "platform/webshell/shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::webshell::gtk {

// What an item shows.
struct SniItemSpec {
  std::string id;       // Id: the same from run to run
  std::string title;    // Title
  std::string tooltip;  // the tooltip's title ("" none)
  // IconPixmap, made at the sizes a panel asks for when one first reads it; none: the theme's
  // "image-missing" as IconName. Borrowed: the item keeps a reference of its own.
  GdkPixbuf* icon = nullptr;
  uint64_t icon_digest = 0;  // tells a new icon from the one shown (icons.h image_digest)
  bool active = true;        // Status "Active", else "Passive"
};

class SniItem {
 public:
  struct Handlers {
    // Activate (the left button) and SecondaryActivate (the middle button), at the position the
    // host gives (screen pixels).
    std::function<void(MouseButton, PhysicalPosition)> activate;
    // ContextMenu: the host asks the item to open its menu at the position.
    std::function<void(PhysicalPosition)> context_menu;
  };

  // Exports the item at `path` on `connection` (which it keeps a reference to); `menu_path` is its
  // Menu property.
  SniItem(GDBusConnection* connection, std::string path, std::string menu_path, Handlers handlers);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Shows `spec`, signalling each part that changed.
  void set(const SniItemSpec& spec);
  const std::string& path() const;
  // Whether the export on the bus succeeded.
  bool exported() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::webshell::gtk
