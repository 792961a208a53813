// The tray icon (GtkStatusIcon, embedded by XEmbed in the desktop's tray) and GTK menus.
// Clicks and menu activations go to the core through BackendHost; the core keeps the handlers.
#pragma once

#include "platform/webshell/backend.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>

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
  BackendHost& host_;
  std::map<uint64_t, GtkWidget*> menus_;  // owned references
  std::map<std::string, std::unique_ptr<Tray>> trays_;
};

// "CmdOrCtrl+Shift+Q" and the like as a GTK key and modifiers; an error for an unknown part.
Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text);

}  // namespace qv::webshell::gtk
