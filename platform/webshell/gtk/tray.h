// Tray icons and GTK menus. Each tray icon is a StatusNotifierItem (sni_tray.h) while the session
// bus has a StatusNotifierWatcher with a host, and otherwise a GtkStatusIcon embedded by XEmbed in
// the desktop's tray; never both at once, and it follows the watcher as it comes and goes.
// Clicks and menu activations go to the core through BackendHost; the core keeps the handlers.
#pragma once

#include "platform/webshell/backend.h"
#include "platform/webshell/gtk/sni_tray.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>

namespace qv::webshell::gtk {

class TrayAndMenus {
 public:
  explicit TrayAndMenus(BackendHost& host);
  ~TrayAndMenus();
  TrayAndMenus(const TrayAndMenus&) = delete;
  TrayAndMenus& operator=(const TrayAndMenus&) = delete;

  Result<> create_menu(uint64_t handle, const std::string& id,
                       const std::vector<std::pair<uint64_t, MenuItemSpec>>& items);
  Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec, const RgbaImage* default_icon);

  struct Tray;

 private:
  void on_watcher(const std::optional<std::string>& bus_address);
  // Shows the icon where it belongs now: as an item on the bus, else by XEmbed.
  void place(Tray& tray);

  BackendHost& host_;
  std::map<uint64_t, GtkWidget*> menus_;  // owned references
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::unique_ptr<SniWatch> watch_;         // from the first tray icon on
  std::optional<std::string> sni_bus_;      // the bus of a watcher with a host, while there is one
};

// "CmdOrCtrl+Shift+Q" and the like as a GTK key and modifiers; an error for an unknown part.
Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text);

}  // namespace qv::webshell::gtk
