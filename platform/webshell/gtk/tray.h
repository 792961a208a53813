// Tray icons and the menus that pop up. Each tray icon is a StatusNotifierItem (sni_item.h) while
// the session bus has a StatusNotifierWatcher with a host (sni_watcher.h), and otherwise an icon
// embedded by XEmbed in the desktop's tray; never both at once, and it follows the watcher as it
// comes and goes. A tray icon's menu is a model (PageMenu) kept here: exported over dbusmenu
// (menus/dbusmenu.h) for a StatusNotifierItem host, and shown as a GTK menu (menus/gtk_menu.h),
// made the first time the icon's own popup opens and kept in step with the model after. What an
// icon shows changes in place; a hidden icon keeps its place (its item Passive, its XEmbed icon
// out of the tray) and its menu's ids, and comes back as it was.
//
// One menu of ours is open at a time: a popup asked for while another is open replaces it, and
// the requests of a host that asks many times at once come to one popup.
//
// Clicks and menu activations go to the core through BackendHost; the core keeps the handlers.
#pragma once

#include "platform/glib/owned.h"
#include "platform/webshell/backend.h"
#include "platform/webshell/gtk/menus/dbusmenu.h"
#include "platform/webshell/gtk/menus/gtk_menu.h"
#include "platform/webshell/gtk/sni_item.h"
#include "platform/webshell/gtk/sni_watcher.h"
#include "platform/webshell/gtk/tray_xembed.h"

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv::webshell::gtk {

class TrayAndMenus {
 public:
  explicit TrayAndMenus(BackendHost& host);
  ~TrayAndMenus();
  TrayAndMenus(const TrayAndMenus&) = delete;
  TrayAndMenus& operator=(const TrayAndMenus&) = delete;

  // The program's menus: kept as models; an activation reports the item's id (on_menu_event).
  [[nodiscard]] Result<> create_menu(uint64_t handle, const std::string& id,
                                     const std::vector<std::pair<uint64_t, MenuItemSpec>>& items);
  [[nodiscard]] Result<> create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec,
                                          const RgbaImage* default_icon);

  // Pops a page's menu up at `at` (screen pixels), or at the pointer; its items report to the host
  // with `label`, the window it was asked for. One GTK menu serves every page's popup, changed to
  // show the menu asked for; a large one pops up once made, in idle time (whether it opened then
  // is not reported).
  [[nodiscard]] Result<> popup_page_menu(const PageMenu& menu, const std::string& label,
                                         std::optional<PhysicalPosition> at);
  // A page's tray icon: made, or changed in place to show `spec` (hidden while `spec` is not
  // visible). Its menu is within the tray menu's bounds (the core checks them). An error changes
  // nothing.
  [[nodiscard]] Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec,
                                       const RgbaImage* default_icon);
  [[nodiscard]] Result<> remove_tray(const std::string& tray_id);

  struct Tray;
  struct Slot;

 private:
  // What a tray icon shows, as the program or a page gives it.
  struct Shown {
    const RgbaImage* image = nullptr;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<PageMenu> menu;
    std::function<void(uint64_t)> activate;  // an entry of the menu was chosen (its uid)
    bool menu_on_left_click = true;
    bool visible = true;
  };
  // The program's menu: the model, and each entry's id by its uid (the position from 1).
  struct ProgramMenu {
    PageMenu model;
    std::vector<std::string> ids;
  };

  [[nodiscard]] Result<> show_tray(const std::string& tray_id, Shown shown);
  // A StatusNotifierItem of the connection for `tray_id`: one it had, a free one, or a new one.
  Slot* take_slot(const std::string& tray_id);
  // An entry of the icon's menu was chosen, in its GTK popup or in the host's rendering.
  void choose(const std::string& tray_id, uint64_t uid);
  void on_watcher(bool hosted);
  // Shows the icon where it belongs now: as an item on the bus, else by XEmbed.
  void place(Tray& tray);
  // The XEmbed icon is docked while the icon is shown and no watcher has its item.
  void update_xembed(Tray& tray);
  // Docks the icon's XEmbed icon (made the first time, in idle time) or takes it out of the tray.
  void show_xembed(Tray& tray, bool shown);
  // The icon's menu at a position the host gives, from idle time: of the requests made meanwhile,
  // the last.
  void ask_tray_popup(const std::string& tray_id, PhysicalPosition at);
  void popup_tray_menu(Tray& tray, PhysicalPosition at);
  void popup_tray_menu_at_pointer(Tray& tray, GdkEventButton* click);
  // The icon's GTK menu, made on first need.
  GtkMenuView& tray_menu_view(Tray& tray);
  // Pops `menu` up with `pop` in place of the menu of ours that is open; whether it opened.
  bool open_menu(GtkWidget* menu, const std::function<void(GtkWidget*)>& pop);
  void on_sni_activate(Tray& tray, MouseButton button, PhysicalPosition at);
  void make_xembed(Tray& tray);
  Tray* tray_of(const Slot& slot);

  BackendHost& host_;
  std::map<uint64_t, ProgramMenu> menus_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::unique_ptr<SniWatch> watch_;  // from the first tray icon on
  std::vector<std::unique_ptr<Slot>> slots_;
  std::unique_ptr<XEmbedTray> xembed_;    // from the first XEmbed icon on
  std::deque<std::string> xembed_queue_;  // icons whose XEmbed icon is to be made
  guint xembed_idle_ = 0;
  glib::Object<GtkWidget> open_menu_;  // the menu of ours popped up last
  std::unique_ptr<GtkMenuView> page_popup_;
  std::string page_popup_label_;  // the window the page's popup was asked for
  std::optional<std::pair<std::string, PhysicalPosition>> tray_popup_asked_;
  guint tray_popup_idle_ = 0;
};

}  // namespace qv::webshell::gtk
