// GTK menus and menu bars of a menu's model (menu_model.h), kept and changed in place: a new version
// of the menu makes again only the entries that changed, moves only the entries whose place
// changed and leaves the rest as they are, so an edit costs what it changes, however large the
// menu. Entries are `GtkImageMenuItem`s (the icon at 16 pixels; GTK 3's menu item that shows one),
// `GtkCheckMenuItem`s, separators and submenus, labelled with `&` mnemonics, accelerators shown
// (gtk_accelerator.h); a chosen entry is reported by its uid.
//
// A large menu is made a part at a time: a few dozen entries at once, the rest in idle time, so
// that neither a new menu of thousands of entries nor its first popup (GTK measures every entry
// then) holds the main loop; a menu that pops up (not a menu bar) is measured in idle time too
// (`when_ready`).
//
// Main thread only.
#pragma once

#include "platform/glib/owned.h"
#include "platform/webshell/gtk/menus/menu_model.h"

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

namespace qv::webshell::gtk {

class GtkMenuView {
 public:
  // Called with the chosen entry's uid (PageMenuNode::uid). The call may end the view.
  using Activate = std::function<void(uint64_t uid)>;

  // An empty menu, or menu bar when `bar`.
  GtkMenuView(bool bar, Activate activate);
  // The widget is destroyed with the view.
  ~GtkMenuView();
  GtkMenuView(const GtkMenuView&) = delete;
  GtkMenuView& operator=(const GtkMenuView&) = delete;

  // Shows `menu` in place of the menu shown (its first entries at once, the rest in idle time). An
  // icon that cannot be shown is left out; an accelerator GTK does not know is not shown.
  void set(const PageMenu& menu);
  // The GtkMenu or GtkMenuBar.
  GtkWidget* widget() const { return shell_.get(); }
  // Whether the menu last set shows whole (and, unless a menu bar, is measured for its popup).
  bool ready() const { return !pending_ && unmeasured_.empty(); }
  // Runs `then` once ready: at once when it is; else from idle time, in place of one asked for
  // before and not yet run.
  void when_ready(std::function<void()> then);

 private:
  struct Item {
    glib::Object<GtkWidget> widget;  // held while the entry is shown, placed or not
    GtkWidget* submenu = nullptr;    // a submenu's GtkMenu (the item holds it)
    gulong activate_handler = 0;
  };

  // Shows the first `limit` entries of `menu`; whether entries are left out.
  bool show(const PageMenu& menu, size_t limit);
  // Measures up to `count` entries not measured yet.
  void measure(size_t count);
  // One idle turn's work: more entries, or more measuring.
  static gboolean on_idle(gpointer view);
  void work_later();
  Item make_item(int32_t id, const MenuEntry& e);
  void update_item(Item& item, const MenuEntry& e);
  // The menu shell that shows the children of entry `id`.
  GtkWidget* shell_of(int32_t id);
  // The icon of `e` at 16 pixels (one for each image), or null.
  GdkPixbuf* small_icon(const MenuEntry& e);
  static void on_activate(GtkMenuItem* item, gpointer view);

  glib::Object<GtkWidget> shell_;
  const bool bar_;
  Activate activate_;
  MenuModel model_;
  std::unordered_map<int32_t, Item> items_;
  // Each shell's children as it shows them now, by the entry whose children they are.
  std::unordered_map<int32_t, std::vector<int32_t>> placed_;
  std::unordered_map<uint64_t, glib::Object<GdkPixbuf>> icons_;  // by image digest
  // The menu being made a part at a time, and how many of its entries show.
  std::unique_ptr<PageMenu> pending_;
  size_t shown_ = 0;
  std::deque<int32_t> unmeasured_;  // entries of a popup menu whose size GTK has not asked yet
  std::function<void()> then_;
  guint idle_ = 0;
};

}  // namespace qv::webshell::gtk
