// The backend's menus and tray icons: the program's and the pages' handed to the tray and menu
// models (tray.h), a page's popup placed in its window and a window's menu bar packed above its view.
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
    GtkWidget* bar = nullptr;
    if (menu) {
      auto made = tray_->build_page_menu(*menu, label, /*bar=*/true);
      if (!made) return std::unexpected(made.error());
      bar = *made;
    }
    if (st.menu_bar) gtk_widget_destroy(st.menu_bar);
    st.menu_bar = bar;
    if (bar) {
      gtk_box_pack_start(GTK_BOX(st.box), bar, FALSE, FALSE, 0);
      gtk_widget_show_all(bar);
    }
    return {};
  });
}

Result<> GtkBackend::set_page_tray(const std::string& tray_id, const PageTraySpec& spec) {
  return tray_->set_page_tray(tray_id, spec, host_->default_window_icon());
}

Result<> GtkBackend::remove_page_tray(const std::string& tray_id) { return tray_->remove_tray(tray_id); }

}  // namespace qv::webshell::gtk
