// The session bus as the tray sees it: one connection of our own that carries every
// StatusNotifierItem of the process, and the watch that says whether an
// org.kde.StatusNotifierWatcher with a host that shows items is on the bus. KDE Plasma, XFCE's
// panel and GNOME's AppIndicator extension show such items and no XEmbed icon (or only a proxy of
// one); where no watcher is, the XEmbed icon of tray_xembed.h serves instead.
//
// Items are registered by their object path on this connection (the watcher takes the sender's
// unique name with it), so any number of items costs one connection.
//
// Everything here runs on the main thread: replies and calls are dispatched by its GLib context.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace qv::webshell::gtk {

class SniWatch {
 public:
  using Callback = std::function<void(bool hosted)>;
  // Connects to the session bus and asks at once (waiting a second at most for the watcher's
  // answer), so the first icon is placed where it belongs; `on_change` gets every later change,
  // from the main loop.
  explicit SniWatch(Callback on_change);
  ~SniWatch();
  SniWatch(const SniWatch&) = delete;
  SniWatch& operator=(const SniWatch&) = delete;

  // The connection; null when the session bus cannot be reached.
  GDBusConnection* connection() const;
  // Whether a watcher with a registered host is on the bus now.
  bool hosted() const;
  // Tells the watcher of the item at `path` (an object of connection()). `done(true)` once the
  // watcher has it, `done(false)` when it refused or is not there; never after the watch ends.
  void register_item(const std::string& path, std::function<void(bool)> done);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::webshell::gtk
