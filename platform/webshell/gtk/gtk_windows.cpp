// The backend's windows: made with their flags (size, position, decorations, focus, keep above,
// taskbar, transparency), shown, moved and asked about, their icon and its badge, dragging, the
// window manager's close, a window another program destroyed, and notifications that stay above
// without the focus.
#include "platform/webshell/gtk/gtk_backend_impl.h"
#include "platform/webshell/gtk/icons.h"

#include <gdk/gdkx.h>

namespace qv::webshell::gtk {
namespace {

// Whether `button` is down now, as the X server sees it (not as queued events say).
bool button_held(GtkWidget* widget, guint button) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gw || !pointer || button < 1 || button > 5) return false;
  GdkModifierType mask = GdkModifierType(0);
  gdk_device_get_state(pointer, gw, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// The window with its frame, in physical pixels; before it is mapped, as GTK will ask for it.
PhysicalRect outer_rect(WindowState& st) {
  const int s = gtk_widget_get_scale_factor(st.window);
  GdkRectangle r{};
  GdkWindow* gw = gtk_widget_get_window(st.window);
  if (gw && gtk_widget_get_mapped(st.window)) {
    gdk_window_get_frame_extents(gw, &r);
  } else {
    gtk_window_get_position(GTK_WINDOW(st.window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(st.window), &r.width, &r.height);
  }
  return {{r.x * s, r.y * s}, {uint32_t(r.width * s), uint32_t(r.height * s)}};
}

std::optional<Monitor> monitor_of(GdkMonitor* m) {
  if (!m) return std::nullopt;
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "", {g.x * s, g.y * s}, {uint32_t(g.width * s), uint32_t(g.height * s)}, double(s)};
}

GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return nullptr;
  if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return m;
  return gdk_display_get_n_monitors(d) > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Window creation

Result<> GtkBackend::create_window(const std::string& label, const WindowOptions& o) {
  if (windows_.contains(label)) return std::unexpected("a window with label \"" + label + "\" already exists");
  if (o.inner_size.width <= 0 || o.inner_size.height <= 0)
    return std::unexpected("window \"" + label + "\": the inner size must be positive");
  auto st = std::make_shared<WindowState>();
  st->backend = this;
  st->label = label;
  st->options = o;
  st->above = o.always_on_top;

  // Before the window and its view exist, so their style is worked out once: a change of the
  // preference restyles the application. Set only when it changes anything (the backend's start
  // has made it the default when a configured window is dark).
  if (o.theme == Theme::Dark) {
    GtkSettings* gtk_settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark) g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  const bool related = make_view(*st);

  // A notification is override-redirect: no window manager or compositor frames, places or focuses
  // it (sway, for one, would centre and focus a managed one whatever its hints say).
  GtkWidget* win = gtk_window_new(o.no_activate ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  st->window = win;
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, o.title.c_str());
  const int width = int(o.inner_size.width + 0.5), height = int(o.inner_size.height + 0.5);
  if (o.resizable) {
    gtk_window_set_default_size(w, width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(st->view), width, height);
    gtk_window_set_resizable(w, FALSE);
  }
  if (o.min_inner_size || o.max_inner_size) {
    GdkGeometry g{};
    int hints = 0;
    if (o.min_inner_size) {
      g.min_width = int(o.min_inner_size->width + 0.5);
      g.min_height = int(o.min_inner_size->height + 0.5);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_inner_size) {
      g.max_width = int(o.max_inner_size->width + 0.5);
      g.max_height = int(o.max_inner_size->height + 0.5);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w, nullptr, &g, GdkWindowHints(hints));
  }
  if (o.position)
    gtk_window_move(w, int(o.position->x), int(o.position->y));
  else if (o.centered)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(w, o.decorations);
  gtk_window_set_deletable(w, o.closable);
  gtk_window_set_keep_above(w, o.always_on_top);
  gtk_window_set_keep_below(w, o.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, o.skip_taskbar);
  const bool takes_focus = o.focused && o.focusable && !o.no_activate;
  gtk_window_set_focus_on_map(w, takes_focus);
  // Not every window manager honours "no focus on map": refuse the focus until the window is
  // mapped, then take the window's own setting.
  gtk_window_set_accept_focus(w, takes_focus);
  // The type tells compositors that look at it (XWayland's) not to give it the keyboard.
  if (o.no_activate) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (o.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(st->view, &clear);
  }
  if (o.maximized) gtk_window_maximize(w);
  if (o.fullscreen) gtk_window_fullscreen(w);

  st->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(st->box), GTK_WIDGET(st->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), st->box);
  gtk_widget_show(st->box);
  connect_window_signals(*st);
  watch_page(*st);
  windows_[label] = st;
  if (auto icon = apply_icon(*st, nullptr); !icon) {
    (void)destroy_window(label, false);
    return std::unexpected("window \"" + label + "\": " + icon.error());
  }
  load_first_page(*st, related);
  if (o.visible) gtk_widget_show(win);
  return {};
}

void GtkBackend::connect_window_signals(WindowState& st) {
  gpointer data = &st;
  // The presses in the web view, for start_dragging.
  g_signal_connect(st.view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press), data);
  g_signal_connect(st.view, "button-release-event", G_CALLBACK(&GtkBackend::on_button_release), data);
  g_signal_connect(st.window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), data);
  g_signal_connect(st.window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), data);
  g_signal_connect(st.window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), data);
  g_signal_connect(st.window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), data);
  g_signal_connect(st.window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), data);
  g_signal_connect(st.window, "realize", G_CALLBACK(&GtkBackend::on_realize), data);
  g_signal_connect(st.window, "map-event", G_CALLBACK(&GtkBackend::on_map), data);
  g_signal_connect(st.window, "destroy", G_CALLBACK(&GtkBackend::on_destroyed), data);
}

Result<> GtkBackend::destroy_window(const std::string& label) { return destroy_window(label, true); }

Result<> GtkBackend::destroy_window(const std::string& label, bool report) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(window_not_found(label));
  end_window(it->second, true, report);
  return {};
}

void GtkBackend::end_window(std::shared_ptr<WindowState> st, bool destroy_widget, bool report) {
  const std::string label = st->label;
  windows_.erase(label);
  lanes_.close(label);
  // From here no signal of the window reaches the backend: a destroy that follows is ours.
  g_signal_handlers_disconnect_by_data(st->view, st.get());
  g_signal_handlers_disconnect_by_data(st->window, st.get());
  if (GdkWindow* gw = gtk_widget_get_window(st->window))
    gdk_window_remove_filter(gw, &GtkBackend::on_own_x_event, st.get());
  if (st->watches_root)
    gdk_window_remove_filter(gdk_screen_get_root_window(gtk_widget_get_screen(st->window)), &GtkBackend::on_root_event,
                             st.get());
  st->recovery.reset();
  if (destroy_widget) gtk_widget_destroy(st->window);
  st->content.reset();
  st->view = nullptr;
  st->window = nullptr;
  if (report) {
    host_->on_window_event(label, WindowEvent(WindowEvent::Kind::Destroyed));
    if (label == leading_) load_deferred_pages();
  }
}

Result<> GtkBackend::apply_icon(WindowState& st, const RgbaImage* badge) {
  const RgbaImage* base = host_->default_window_icon();
  if (!base && !badge) {
    gtk_window_set_icon_list(GTK_WINDOW(st.window), nullptr);
    return {};
  }
  auto list = window_icon_list(base, badge);
  if (!list) return std::unexpected(list.error());
  // The window takes references of its own to the icons.
  GList* icons = nullptr;
  for (const auto& icon : *list) icons = g_list_append(icons, icon.get());
  gtk_window_set_icon_list(GTK_WINDOW(st.window), icons);
  g_list_free(icons);
  return {};
}

desktop::LauncherBadge& GtkBackend::launcher() {
  if (!launcher_)
    launcher_ = std::make_unique<desktop::LauncherBadge>(desktop::launcher_desktop_id(host_->identifier()));
  return *launcher_;
}

// ---------------------------------------------------------------------------------------
// What the program asks of a window

Result<> GtkBackend::show(const std::string& label) {
  return act(label, [this](WindowState& st) {
    // A window made without the focus is shown without it too (see on_map).
    if (!st.options.focused && !gtk_widget_get_visible(st.window))
      gtk_window_set_accept_focus(GTK_WINDOW(st.window), FALSE);
    load_deferred(st);  // shown, it waits no longer
    gtk_widget_show(st.window);
    if (st.options.no_activate) {
      if (st.above) keep_above(st);
    } else if (st.options.focused && st.options.focusable) {
      gtk_window_present(GTK_WINDOW(st.window));
    }
  });
}

Result<> GtkBackend::hide(const std::string& label) {
  return act(label, [](WindowState& st) { gtk_widget_hide(st.window); });
}

Result<> GtkBackend::minimize(const std::string& label) { return act_window(label, gtk_window_iconify); }

Result<> GtkBackend::unminimize(const std::string& label) { return act_window(label, gtk_window_deiconify); }

Result<> GtkBackend::maximize(const std::string& label) { return act_window(label, gtk_window_maximize); }

Result<> GtkBackend::unmaximize(const std::string& label) { return act_window(label, gtk_window_unmaximize); }

Result<> GtkBackend::set_focus(const std::string& label) {
  return act(label, [](WindowState& st) {
    // A notification never takes the focus; presenting it would hand it the keyboard.
    if (!st.options.no_activate) gtk_window_present(GTK_WINDOW(st.window));
  });
}

Result<> GtkBackend::set_title(const std::string& label, const std::string& title) {
  return act(label, [&](WindowState& st) { gtk_window_set_title(GTK_WINDOW(st.window), title.c_str()); });
}

Result<> GtkBackend::set_position(const std::string& label, PhysicalPosition p) {
  return act(label, [&](WindowState& st) {
    const int s = gtk_widget_get_scale_factor(st.window);
    gtk_window_move(GTK_WINDOW(st.window), p.x / s, p.y / s);
  });
}

Result<> GtkBackend::set_always_on_top(const std::string& label, bool on_top) {
  return act(label, [&](WindowState& st) {
    st.above = on_top;
    gtk_window_set_keep_above(GTK_WINDOW(st.window), on_top);
    if (st.options.no_activate && on_top) keep_above(st);
  });
}

Result<> GtkBackend::set_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon,
                                      std::optional<uint32_t> count) {
  return with(label, [&](WindowState& st) -> Result<> {
    if (icon && (icon->width != 32 || icon->height != 32))
      return std::unexpected("overlay icon must be 32 x 32 pixels, not " + std::to_string(icon->width) + " x " +
                             std::to_string(icon->height));
    if (auto set = apply_icon(st, icon ? &*icon : nullptr); !set) return set;
    st.overlay = icon;
    // Docks that show the launcher's icon in place of the window's draw this count on it. Best
    // effort: the window's own icon already carries the badge.
    (void)launcher().set_count(icon ? count : std::nullopt);
    return {};
  });
}

Result<> GtkBackend::request_user_attention(const std::string& label, std::optional<UserAttention> kind) {
  return act(label, [&](WindowState& st) {
    // Set even while focused: the hint is cleared when the window next gains the focus.
    gtk_window_set_urgency_hint(GTK_WINDOW(st.window), kind.has_value());
    (void)launcher().set_urgent(kind.has_value());
  });
}

Result<> GtkBackend::request_close(const std::string& label) {
  if (!windows_.contains(label)) return std::unexpected(window_not_found(label));
  auto cancelled = std::make_shared<bool>(false);
  host_->on_window_event(label, WindowEvent(WindowEvent::Kind::CloseRequested, cancelled));
  if (*cancelled || !windows_.contains(label)) return {};
  return destroy_window(label, true);
}

Result<> GtkBackend::start_dragging(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<> {
    // The button must still be held: asked after its release, the window manager would start
    // a move that follows the pointer until the next click.
    if (!st.button_down || !button_held(st.window, st.button))
      return std::unexpected("cannot start dragging: no mouse button is pressed in the window");
    gtk_window_begin_move_drag(GTK_WINDOW(st.window), gint(st.button), st.root_x, st.root_y, st.press_time);
    st.button_down = false;
    return {};
  });
}

Result<PhysicalPosition> GtkBackend::inner_position(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<PhysicalPosition> {
    const int s = gtk_widget_get_scale_factor(st.window);
    GdkWindow* gw = gtk_widget_get_window(st.window);
    int x = 0, y = 0;
    if (gw && gtk_widget_get_mapped(st.window))
      gdk_window_get_origin(gw, &x, &y);
    else
      gtk_window_get_position(GTK_WINDOW(st.window), &x, &y);
    return PhysicalPosition{x * s, y * s};
  });
}

Result<PhysicalPosition> GtkBackend::outer_position(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<PhysicalPosition> { return outer_rect(st).position; });
}

Result<PhysicalSize> GtkBackend::inner_size(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<PhysicalSize> {
    const int s = gtk_widget_get_scale_factor(st.window);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(st.window), &w, &h);
    return PhysicalSize{uint32_t(w * s), uint32_t(h * s)};
  });
}

Result<PhysicalSize> GtkBackend::outer_size(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<PhysicalSize> { return outer_rect(st).size; });
}

Result<double> GtkBackend::scale_factor(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<double> { return double(gtk_widget_get_scale_factor(st.window)); });
}

Result<std::string> GtkBackend::title(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<std::string> {
    const char* t = gtk_window_get_title(GTK_WINDOW(st.window));
    return std::string(t ? t : "");
  });
}

Result<bool> GtkBackend::query(const std::string& label, WindowQuery q) {
  return with(label, [q](WindowState& st) -> Result<bool> {
    GtkWindow* w = GTK_WINDOW(st.window);
    switch (q) {
      case WindowQuery::IsAlwaysOnTop: return st.above;
      case WindowQuery::IsClosable: return bool(gtk_window_get_deletable(w));
      case WindowQuery::IsDecorated: return bool(gtk_window_get_decorated(w));
      case WindowQuery::IsEnabled: return bool(gtk_widget_get_sensitive(st.window));
      case WindowQuery::IsFocused: return bool(gtk_window_is_active(w));
      case WindowQuery::IsFullscreen: return (st.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      case WindowQuery::IsMaximizable: return st.options.maximizable;
      case WindowQuery::IsMaximized: return (st.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      case WindowQuery::IsMinimizable: return st.options.minimizable;
      case WindowQuery::IsMinimized: return (st.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      case WindowQuery::IsResizable: return bool(gtk_window_get_resizable(w));
      case WindowQuery::IsVisible: return bool(gtk_widget_get_visible(st.window));
    }
    return std::unexpected(std::string("unknown window query"));
  });
}

Result<Theme> GtkBackend::theme(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<Theme> {
    if (st.options.theme) return *st.options.theme;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? Theme::Dark : Theme::Light;
  });
}

Result<std::optional<Monitor>> GtkBackend::current_monitor(const std::string& label) {
  return with(label, [](WindowState& st) -> Result<std::optional<Monitor>> {
    GdkWindow* gw = gtk_widget_get_window(st.window);
    if (gw) return monitor_of(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw));
    return monitor_of(primary_gdk_monitor());
  });
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() { return monitor_of(primary_gdk_monitor()); }

std::vector<Monitor> GtkBackend::available_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
    if (auto m = monitor_of(gdk_display_get_monitor(d, i))) out.push_back(*m);
  return out;
}

Result<PhysicalPosition> GtkBackend::cursor_position() {
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
  const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return PhysicalPosition{x * s, y * s};
}

// ---------------------------------------------------------------------------------------
// The window's signals

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const std::string label = st->label;  // the state may go during the request
  (void)st->backend->request_close(label);
  return TRUE;  // the backend destroys the window itself unless a handler cancelled
}

gboolean GtkBackend::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (ev->type == GDK_BUTTON_PRESS) {
    st->button_down = true;
    st->button = ev->button;
    st->root_x = int(ev->x_root);
    st->root_y = int(ev->y_root);
    st->press_time = ev->time;
  }
  return FALSE;
}

gboolean GtkBackend::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<WindowState*>(data)->button_down = false;
  return FALSE;
}

gboolean GtkBackend::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  gtk_window_set_urgency_hint(GTK_WINDOW(st->window), FALSE);
  if (auto& launcher = st->backend->launcher_; launcher && launcher->urgent()) (void)launcher->set_urgent(false);
  st->backend->host_->on_window_event(st->label, WindowEvent(WindowEvent::Kind::Focused));
  return FALSE;
}

gboolean GtkBackend::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  st->backend->host_->on_window_event(st->label, WindowEvent(WindowEvent::Kind::Unfocused));
  return FALSE;
}

gboolean GtkBackend::on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const int s = gtk_widget_get_scale_factor(widget);
  int x = ev->x, y = ev->y;
  if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_get_origin(gw, &x, &y);
  PhysicalPosition pos{x * s, y * s};
  PhysicalSize size{uint32_t(ev->width * s), uint32_t(ev->height * s)};
  const bool first = !st->have_geometry;
  const bool moved = first || pos != st->last_position;
  const bool resized = first || size != st->last_size;
  st->last_position = pos;
  st->last_size = size;
  st->have_geometry = true;
  const std::string label = st->label;
  BackendHost* host = st->backend->host_;
  if (moved) host->on_window_event(label, WindowEvent(WindowEvent::Kind::Moved));
  if (resized) host->on_window_event(label, WindowEvent(WindowEvent::Kind::Resized));
  return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  static_cast<WindowState*>(data)->state = ev->new_window_state;
  return FALSE;
}

void GtkBackend::on_realize(GtkWidget* widget, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const WindowOptions& o = st->options;
  int functions = GDK_FUNC_MOVE;
  if (o.resizable) functions |= GDK_FUNC_RESIZE;
  if (o.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (o.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (o.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
  gdk_window_add_filter(gtk_widget_get_window(widget), &GtkBackend::on_own_x_event, st);
  if (o.no_activate && !st->watches_root) {
    // No window manager keeps an override-redirect window above the others: it goes back on top
    // whenever the stacking of the managed windows changes.
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, &GtkBackend::on_root_event, st);
    st->watches_root = true;
  }
}

GdkFilterReturn GtkBackend::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != PropertyNotify || !st->above || !gtk_widget_get_visible(st->window)) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gtk_widget_get_display(st->window);
  const Atom atom = event->xproperty.atom;
  if (atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST_STACKING") ||
      atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"))
    keep_above(*st);
  return GDK_FILTER_CONTINUE;
}

void GtkBackend::keep_above(WindowState& st) {
  if (GdkWindow* gw = gtk_widget_get_window(st.window)) gdk_window_raise(gw);
}

GdkFilterReturn GtkBackend::on_own_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  // Another program destroyed the window's X window. It ends now, before GDK learns of it, as
  // destroy_window ends it: GTK still has the window whole and takes it down cleanly (its requests
  // on the gone X window fail, and those errors are ignored); GDK then sees the end of a window it
  // destroyed itself.
  auto* st = static_cast<WindowState*>(data);
  GtkBackend* self = st->backend;
  auto it = self->windows_.find(st->label);
  if (it == self->windows_.end() || it->second.get() != st) return GDK_FILTER_CONTINUE;
  // Only the window's present X window (not one it had before being realized anew).
  GdkWindow* gw = gtk_widget_get_window(st->window);
  if (!gw || event->xdestroywindow.window != GDK_WINDOW_XID(gw)) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gtk_widget_get_display(st->window);
  gdk_x11_display_error_trap_push(display);
  self->end_window(it->second, true, true);
  gdk_x11_display_error_trap_pop_ignored(display);
  return GDK_FILTER_CONTINUE;
}

void GtkBackend::on_destroyed(GtkWidget*, gpointer data) {
  // Only a destruction the backend did not ask for comes here (end_window disconnects first).
  auto* st = static_cast<WindowState*>(data);
  GtkBackend* self = st->backend;
  auto it = self->windows_.find(st->label);
  if (it != self->windows_.end() && it->second.get() == st) self->end_window(it->second, false, true);
}

gboolean GtkBackend::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (!st->options.no_activate && st->options.focusable && !gtk_window_get_accept_focus(GTK_WINDOW(widget))) {
    // After the window manager has placed the window without the focus; the timer holds the window.
    using Held = glib::Object<GtkWidget>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        [](gpointer held) -> gboolean {
          gtk_window_set_accept_focus(GTK_WINDOW(static_cast<Held*>(held)->get()), TRUE);
          return G_SOURCE_REMOVE;
        },
        new Held(glib::ref(widget)), [](gpointer held) { delete static_cast<Held*>(held); });
  }
  return FALSE;
}

}  // namespace qv::webshell::gtk
