// Tray icons embedded by XEmbed in the desktop's tray (the freedesktop System Tray protocol), for
// desktops without a StatusNotifierWatcher: each icon is a GtkPlug that asks the tray manager to
// dock it. One watch of the manager (its selection, its window, the root window's MANAGER
// messages) serves every icon of the tray.
//
// GTK's own tray icon (GtkStatusIcon) watches the manager and the root window once per icon, so
// every event there runs through one filter per icon, and it waits for a server round trip and a
// sync at each dock: making icons took time growing with their square (600 icons: about a minute),
// holding the main loop.
//
// Everything here runs on the main thread.
#pragma once

#include "platform/webshell/shell.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::webshell::gtk {

class XEmbedIcon;

class XEmbedTray {
 public:
  XEmbedTray();
  ~XEmbedTray();
  XEmbedTray(const XEmbedTray&) = delete;
  XEmbedTray& operator=(const XEmbedTray&) = delete;

  // A button pressed or released over an icon: GTK's event, and the icon's place on the screen
  // (physical pixels).
  using Button = std::function<void(GdkEventButton*, const PhysicalRect&)>;
  // A new icon, hidden; it must not outlive the tray.
  std::unique_ptr<XEmbedIcon> make_icon(Button press, Button release);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class XEmbedIcon {
 public:
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  // What it shows: `icon` (none: the theme's "image-missing") scaled to the tray's size; the title
  // names its window (tools and tests find it by it), the tooltip shows on hovering.
  void set(GdkPixbuf* icon, const std::string& title, const std::optional<std::string>& tooltip);
  // Docked in the tray (now, or once a tray manager appears) or taken out of it.
  void show(bool shown);
  bool shown() const;

  struct State;

 private:
  friend class XEmbedTray;
  explicit XEmbedIcon(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::webshell::gtk
