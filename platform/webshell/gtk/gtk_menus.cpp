// The backend's menus and tray icons: the program's and the pages' handed to the tray (tray.h), a
// page's popup placed in its window, and a window's menu bar packed above its view, kept and changed
// in place as the page's menu changes (menus/gtk_menu.h).
#include "platform/webshell/gtk/gtk_backend_impl.h"

namespace qv::webshell::gtk {

Result<> GtkBackend::create_menu(uint64_t handle, const std::string& id,
                                 const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) {
  return tray_->create_menu(handle, id, items);
}

Result<> GtkBackend::create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec) {
  return tray_->create_tray_icon(tray_id, spec, host_->default_window_icon());
}

Result<> GtkBackend::popup_page_menu(const std::string& label, const PageMenu& menu,
                                     std::optional<LogicalPosition> at) {
  return with(label, [&](WindowState& st) -> Result<> {
    std::optional<PhysicalPosition> where;
    if (at) {
      // From the web view's top-left, in screen pixels.
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(st.view));
      if (!gw) return std::unexpected("window \"" + label + "\" is not shown");
      int x = 0, y = 0;
      gdk_window_get_origin(gw, &x, &y);
      const int s = gtk_widget_get_scale_factor(st.window);
      where = PhysicalPosition{int32_t((x + at->x) * s), int32_t((y + at->y) * s)};
    }
    return tray_->popup_page_menu(menu, label, where);
  });
}

Result<> GtkBackend::set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) {
  return with(label, [&](WindowState& st) -> Result<> {
    if (!menu) {
      st.menu_bar.reset();
      return {};
    }
    if (!st.menu_bar) {
      st.menu_bar = std::make_unique<GtkMenuView>(
          true, [host = host_, label](uint64_t uid) { host->on_page_menu_item(uid, label); });
      gtk_box_pack_start(GTK_BOX(st.box), st.menu_bar->widget(), FALSE, FALSE, 0);
      gtk_widget_show(st.menu_bar->widget());
    }
    st.menu_bar->set(*menu);
    return {};
  });
}

Result<> GtkBackend::set_page_tray(const std::string& tray_id, const PageTraySpec& spec) {
  return tray_->set_page_tray(tray_id, spec, host_->default_window_icon());
}

Result<> GtkBackend::remove_page_tray(const std::string& tray_id) { return tray_->remove_tray(tray_id); }

}  // namespace qv::webshell::gtk
