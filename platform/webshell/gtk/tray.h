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

  [[nodiscard]] Result<> create_menu(uint64_t handle, const std::string& id,
                                     const std::vector<std::pair<uint64_t, MenuItemSpec>>& items);
  [[nodiscard]] Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec,
                                          const RgbaImage* default_icon);

  // A page's menu as a new (floating) GtkMenu, or GtkMenuBar when `bar`; its items report to the
  // host with `label`, the window they are shown in ("" for a tray icon's menu).
  [[nodiscard]] Result<GtkWidget*> build_page_menu(const PageMenu& menu, const std::string& label, bool bar);
  // Pops a page's menu up at `at` (screen pixels), or at the pointer; it goes once closed.
  [[nodiscard]] Result<> popup_page_menu(const PageMenu& menu, const std::string& label,
                                         std::optional<PhysicalPosition> at);
  // A page's tray icon: made, or made again with what it now shows (or taken away while hidden).
  [[nodiscard]] Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec,
                                       const RgbaImage* default_icon);
  [[nodiscard]] Result<> remove_tray(const std::string& tray_id);

  struct Tray;

 private:
  struct Shown {
    const RgbaImage* image = nullptr;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    GtkWidget* menu = nullptr;
    bool menu_owned = false;  // a page's menu, made for this icon alone
    bool menu_on_left_click = true;
  };
  [[nodiscard]] Result<> make_tray(const std::string& tray_id, Shown shown);
  void on_watcher(const std::optional<std::string>& bus_address);
  // Shows the icon where it belongs now: as an item on the bus, else by XEmbed.
  void place(Tray& tray);

  BackendHost& host_;
  std::map<uint64_t, GtkWidget*> menus_;  // owned references
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::unique_ptr<SniWatch> watch_;     // from the first tray icon on
  std::optional<std::string> sni_bus_;  // the bus of a watcher with a host, while there is one
};

// "CmdOrCtrl+Shift+Q" and the like (parse_accelerator of accelerator.h) as a GTK key and modifiers.
[[nodiscard]] Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text);

}  // namespace qv::webshell::gtk
