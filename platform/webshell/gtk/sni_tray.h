// The StatusNotifierItem tray icon: an org.kde.StatusNotifierItem with its menu over
// com.canonical.dbusmenu on the session bus, registered with the desktop's
// org.kde.StatusNotifierWatcher; and the watch that says whether such a watcher, with a host that
// shows items, is on the bus. KDE Plasma, XFCE's panel and GNOME's AppIndicator extension show
// these items and no XEmbed icon (or only a proxy of one); where no watcher is, the XEmbed icon of
// tray.cpp serves instead.
//
// Everything here runs on the main thread: replies and calls are dispatched by its GLib context.
#pragma once

#include "platform/webshell/shell.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::webshell::gtk {

// One image of an item's icon: ARGB32 pixels in network byte order (the bytes A, R, G, B per pixel).
struct SniPixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;
};

// The image scaled to each square size a panel may ask for (16, 22, 24, 32, 48 and 64 pixels; the
// panel picks the nearest); an error for an empty or inconsistent image.
[[nodiscard]] Result<std::vector<SniPixmap>> sni_pixmaps(const RgbaImage& image);

// A GTK accelerator as a dbusmenu shortcut: the modifiers' names, then the key's ({"Control", "q"}).
std::vector<std::string> dbusmenu_shortcut(guint key, GdkModifierType mods);

// Watches the session bus for a StatusNotifierWatcher that has a host registered. The answer is
// the bus address while there is one, and std::nullopt while there is none: when the session bus
// cannot be reached, when no watcher owns its name, or when the watcher has no host. The
// constructor connects to the bus and asks at once (waiting a second at most for the watcher's
// answer), so the first icon is placed where it belongs; `on_change` gets every later change,
// from the main loop.
class SniWatch {
 public:
  using Callback = std::function<void(const std::optional<std::string>& bus_address)>;
  explicit SniWatch(Callback on_change);
  const std::optional<std::string>& current() const;
  ~SniWatch();
  SniWatch(const SniWatch&) = delete;
  SniWatch& operator=(const SniWatch&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What an item shows.
struct SniItemSpec {
  std::string id;               // Id: the same from run to run
  std::string title;            // Title
  std::string tooltip;          // the tooltip's title ("" none)
  std::vector<SniPixmap> icon;  // IconPixmap; none: the theme's "image-missing" as IconName
  GtkMenu* menu = nullptr;      // borrowed, exported over dbusmenu; none: the item has no menu
};

// One item. Each item lives on a bus connection of its own, so that it has the usual object paths
// and closing that connection is what withdraws it (the watcher forgets an item whose name goes).
class SniItem {
 public:
  struct Handlers {
    // Activate (the left button) and SecondaryActivate (the middle button), at the position the
    // host gives (screen pixels).
    std::function<void(MouseButton, PhysicalPosition)> activate;
    // ContextMenu: the host asks the item to open its menu at the position.
    std::function<void(PhysicalPosition)> context_menu;
    // The outcome of `show`: true once the watcher has the item, false when a step failed (the
    // item is then withdrawn).
    std::function<void(bool)> shown;
  };

  SniItem(SniItemSpec spec, Handlers handlers);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Connects to the bus at `bus_address`, exports the item and its menu, takes the name
  // "org.kde.StatusNotifierItem-<pid>-<n>" and registers it with the watcher. An item already
  // shown is withdrawn first, so this also registers it again with a new watcher.
  void show(const std::string& bus_address);
  // Withdraws the item: closes its connection, and its name goes with it. Nothing when not shown.
  void hide();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::webshell::gtk
