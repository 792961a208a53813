// XEmbed tray icons with one watch of the tray manager (see tray_xembed.h).
#include "platform/webshell/gtk/tray_xembed.h"

#include "platform/glib/owned.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <set>

namespace qv::webshell::gtk {
namespace {

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
// The size an icon asks for; the tray gives it the size it lays icons out at.
constexpr int kRequestedSide = 16;

}  // namespace

// Shared by the icon, its signal handlers (which get its address as user data) and the tray's set
// of icons, so that a change of manager can reach every icon that is wanted.
struct XEmbedIcon::State {
  XEmbedTray::State* tray = nullptr;  // the tray outlives its icons
  glib::Object<GtkWidget> plug;
  glib::Object<GdkPixbuf> icon;
  glib::Object<GdkPixbuf> scaled;  // the icon at the size last drawn
  bool wanted = false;             // shown, or to be docked once a tray manager appears
  // Called with the button event and the plug's place in physical pixels (see place_of).
  XEmbedTray::Button press;
  XEmbedTray::Button release;
};

// Its address goes to the GDK event filter and into each icon, so it stays where it is for the
// life of the XEmbedTray.
struct XEmbedTray::State {
  GdkDisplay* gdk_display = nullptr;
  ::Display* display = nullptr;
  Atom selection = None;     // _NET_SYSTEM_TRAY_S<screen>
  Atom manager_atom = None;  // MANAGER
  Atom opcode = None;        // _NET_SYSTEM_TRAY_OPCODE
  Atom visual_atom = None;   // _NET_SYSTEM_TRAY_VISUAL
  ::Window manager = None;
  GdkVisual* visual = nullptr;  // the manager's for icons; none: the screen's own
  // True only when the manager's visual is 32 bits deep; icons are then cleared to transparent
  // instead of showing the background the server paints.
  bool rgba = false;
  std::set<XEmbedIcon::State*> icons;
};

namespace {

using TrayState = XEmbedTray::State;
using IconState = XEmbedIcon::State;

// The tray manager now, and the visual it asks icons to use.
void find_manager(TrayState& t) {
  // Cleared first, so that a missing manager or a failed property read leaves nothing from the
  // previous manager.
  t.manager = None;
  t.visual = nullptr;
  t.rgba = false;
  // The grab keeps the owner from changing between reading it and selecting input on it; otherwise
  // a manager gone in between would send no DestroyNotify that we hear.
  XGrabServer(t.display);
  t.manager = XGetSelectionOwner(t.display, t.selection);
  if (t.manager != None) XSelectInput(t.display, t.manager, StructureNotifyMask | PropertyChangeMask);
  XUngrabServer(t.display);
  XFlush(t.display);
  if (t.manager == None) return;
  // The manager may be gone after the ungrab; the trap keeps the resulting BadWindow out of GDK's
  // error handling.
  gdk_x11_display_error_trap_push(t.gdk_display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for a single item; Xlib returns 32-bit property data as an array of long, which is why it
  // is read as unsigned long below.
  const int status = XGetWindowProperty(t.display, t.manager, t.visual_atom, 0, 1, False, XA_VISUALID, &type, &format,
                                        &count, &after, &data);
  if (gdk_x11_display_error_trap_pop(t.gdk_display) == 0 && status == Success && type == XA_VISUALID && count == 1 &&
      data) {
    const VisualID id = VisualID(*reinterpret_cast<unsigned long*>(data));
    // Null when the screen has no such visual; the plug then gets the default visual in dock.
    t.visual = gdk_x11_screen_lookup_visual(gdk_display_get_default_screen(t.gdk_display), id);
    t.rgba = t.visual && gdk_visual_get_depth(t.visual) == 32;
  }
  if (data) XFree(data);
}

// Sends nothing without a manager or a plug window; dock calls it only after showing the plug has
// realized it.
void send_dock_request(IconState& icon) {
  TrayState& t = *icon.tray;
  GdkWindow* window = gtk_widget_get_window(icon.plug.get());
  if (t.manager == None || !window) return;
  XClientMessageEvent ev{};
  ev.type = ClientMessage;
  ev.window = t.manager;
  ev.message_type = t.opcode;
  ev.format = 32;
  ev.data.l[0] = CurrentTime;
  ev.data.l[1] = kRequestDock;
  // The window the manager is to embed.
  ev.data.l[2] = long(GDK_WINDOW_XID(window));
  // Sent without waiting: a manager that has just gone is told by its DestroyNotify.
  gdk_x11_display_error_trap_push(t.gdk_display);
  XSendEvent(t.display, t.manager, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
  gdk_x11_display_error_trap_pop_ignored(t.gdk_display);
}

// Returns early when no manager is known (the icon stays wanted and is docked by manager_changed)
// or when the plug is already realized, so repeated calls send one request. The visual is set
// first because a widget's visual cannot change once it is realized.
void dock(IconState& icon) {
  if (icon.tray->manager == None || gtk_widget_get_realized(icon.plug.get())) return;
  gtk_widget_set_visual(icon.plug.get(), icon.tray->visual);
  gtk_widget_show(icon.plug.get());  // realizes it, and tells the manager it may map it once embedded
  send_dock_request(icon);
}

// Unrealizing destroys the plug's X window; the next dock makes a fresh one with the current
// manager's visual.
void undock(IconState& icon) {
  gtk_widget_hide(icon.plug.get());
  gtk_widget_unrealize(icon.plug.get());
}

// A new manager (or none): the docked icons go to it.
void manager_changed(TrayState& t) {
  // Undocking every wanted icon first lets the realized check in dock pass for each of them
  // afterwards.
  for (IconState* icon : t.icons)
    if (icon->wanted) undock(*icon);
  find_manager(t);
  for (IconState* icon : t.icons)
    if (icon->wanted) dock(*icon);
}

// Installed for every window: a MANAGER message whose second item is our selection announces a new
// owner, and a DestroyNotify of the current manager means it has gone. GDK_FILTER_CONTINUE lets
// GDK still handle the event.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& t = *static_cast<TrayState*>(data);
  const XEvent& e = *static_cast<XEvent*>(xevent);
  if (e.type == ClientMessage && e.xclient.message_type == t.manager_atom && Atom(e.xclient.data.l[1]) == t.selection)
    manager_changed(t);
  else if (e.type == DestroyNotify && t.manager != None && e.xdestroywindow.window == t.manager)
    manager_changed(t);
  return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* plug, gpointer data) {
  const auto& icon = *static_cast<IconState*>(data);
  GdkWindow* window = gtk_widget_get_window(plug);
  // Transparent, or else the tray's own background showing through.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (icon.tray->rgba) {
    const GdkRGBA transparent{0, 0, 0, 0};
    gdk_window_set_background_rgba(window, &transparent);
  } else {
    gdk_window_set_background_pattern(window, nullptr);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean on_draw(GtkWidget* plug, cairo_t* cr, gpointer data) {
  auto& icon = *static_cast<IconState*>(data);
  GdkWindow* window = gtk_widget_get_window(plug);
  cairo_surface_t* target = cairo_get_group_target(cr);
  const bool own_surface = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_XLIB &&
                           cairo_xlib_surface_get_drawable(target) == GDK_WINDOW_XID(window);
  // With an RGBA tray, or when cairo draws to an intermediate surface rather than the plug's own
  // window, the area is cleared to transparent pixels.
  if (icon.tray->rgba || !own_surface) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  } else if (GdkRectangle clip; gdk_cairo_get_clip_rectangle(cr, &clip)) {
    // Cleared to the tray's background by the server, before cairo draws over it.
    cairo_surface_flush(target);
    // The flush orders cairo's pending drawing before the server clear, so the clear cannot land
    // after the icon is drawn.
    XClearArea(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), clip.x, clip.y, clip.width, clip.height, False);
  }
  const int width = gtk_widget_get_allocated_width(plug), height = gtk_widget_get_allocated_height(plug);
  // Largest centred square: a 24x20 allocation gives side 20, drawn at offset (2, 0). The scaled
  // copy is kept until the side changes or set() drops it.
  const int side = std::max(1, std::min(width, height));
  if (!icon.scaled || gdk_pixbuf_get_width(icon.scaled.get()) != side) {
    if (icon.icon) {
      icon.scaled.reset(gdk_pixbuf_scale_simple(icon.icon.get(), side, side, GDK_INTERP_BILINEAR));
    } else {
      // When the theme icon also fails to load, scaled stays null and only the background is
      // drawn.
      icon.scaled.reset(gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "image-missing", side,
                                                 GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
    }
  }
  if (icon.scaled) {
    gdk_cairo_set_source_pixbuf(cr, icon.scaled.get(), (width - side) / 2.0, (height - side) / 2.0);
    cairo_paint(cr);
  }
  // TRUE stops any further drawing of the plug.
  return TRUE;
}

// The origin is in logical pixels and is scaled to physical ones: origin (100, 5) at scale 2 with
// a 16x16 allocation gives (200, 10) and 32x32. Without a window the origin stays (0, 0).
PhysicalRect place_of(GtkWidget* plug) {
  GdkWindow* window = gtk_widget_get_window(plug);
  int x = 0, y = 0;
  if (window) gdk_window_get_origin(window, &x, &y);
  const int scale = gtk_widget_get_scale_factor(plug);
  return {{x * scale, y * scale},
          {uint32_t(gtk_widget_get_allocated_width(plug) * scale),
           uint32_t(gtk_widget_get_allocated_height(plug) * scale)}};
}

// Returning TRUE keeps the event from propagating further.
gboolean on_press(GtkWidget* plug, GdkEventButton* ev, gpointer data) {
  auto& icon = *static_cast<IconState*>(data);
  if (icon.press) icon.press(ev, place_of(plug));
  return TRUE;
}

gboolean on_release(GtkWidget* plug, GdkEventButton* ev, gpointer data) {
  auto& icon = *static_cast<IconState*>(data);
  if (icon.release) icon.release(ev, place_of(plug));
  return TRUE;
}

// The embedder closed the icon's window: docked again, as the icon is still wanted.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Returning TRUE keeps GTK from destroying the plug, which the icon still owns.
  auto& icon = *static_cast<IconState*>(data);
  undock(icon);
  if (icon.wanted) dock(icon);
  return TRUE;
}

}  // namespace

XEmbedTray::XEmbedTray() : state_(std::make_shared<State>()) {
  State& t = *state_;
  t.gdk_display = gdk_display_get_default();
  // On a display that is not X11, display stays null and no manager is ever found, so dock never
  // docks any icon.
  if (!t.gdk_display || !GDK_IS_X11_DISPLAY(t.gdk_display)) return;
  t.display = GDK_DISPLAY_XDISPLAY(t.gdk_display);
  GdkScreen* screen = gdk_display_get_default_screen(t.gdk_display);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_screen_get_number(screen));
  G_GNUC_END_IGNORE_DEPRECATIONS
  t.selection = XInternAtom(t.display, selection.c_str(), False);
  t.manager_atom = XInternAtom(t.display, "MANAGER", False);
  t.opcode = XInternAtom(t.display, "_NET_SYSTEM_TRAY_OPCODE", False);
  t.visual_atom = XInternAtom(t.display, "_NET_SYSTEM_TRAY_VISUAL", False);
  // A new manager announces itself to the root window's structure listeners.
  const ::Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(t.display, root, &attributes))
    XSelectInput(t.display, root, attributes.your_event_mask | StructureNotifyMask);
  // A null window makes the filter see events for all windows, the root's included.
  gdk_window_add_filter(nullptr, on_x_event, &t);
  find_manager(t);
}

XEmbedTray::~XEmbedTray() {
  // The filter was added only when the constructor found an X11 display.
  if (state_->display) gdk_window_remove_filter(nullptr, on_x_event, state_.get());
}

std::unique_ptr<XEmbedIcon> XEmbedTray::make_icon(Button press, Button release) {
  // Its address is the user data of every handler connected below; the destructor disconnects them
  // before the plug goes.
  auto icon = std::make_shared<XEmbedIcon::State>();
  icon->tray = state_.get();
  icon->press = std::move(press);
  icon->release = std::move(release);
  // A plug not yet embedded; the floating reference is sunk so that plug holds it.
  icon->plug.reset(GTK_WIDGET(g_object_ref_sink(gtk_plug_new(0))));
  gtk_widget_set_app_paintable(icon->plug.get(), TRUE);
  // Drawn straight onto its window, whose background is the tray's (see on_draw).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(icon->plug.get(), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_set_size_request(icon->plug.get(), kRequestedSide, kRequestedSide);
  gtk_widget_add_events(icon->plug.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(icon->plug.get(), "realize", G_CALLBACK(on_realize), icon.get());
  g_signal_connect(icon->plug.get(), "draw", G_CALLBACK(on_draw), icon.get());
  g_signal_connect(icon->plug.get(), "button-press-event", G_CALLBACK(on_press), icon.get());
  g_signal_connect(icon->plug.get(), "button-release-event", G_CALLBACK(on_release), icon.get());
  g_signal_connect(icon->plug.get(), "delete-event", G_CALLBACK(on_delete), icon.get());
  // Registered so that manager_changed undocks and redocks it.
  state_->icons.insert(icon.get());
  return std::unique_ptr<XEmbedIcon>(new XEmbedIcon(std::move(icon)));
}

XEmbedIcon::~XEmbedIcon() {
  State& s = *state_;
  // Removed from the tray's set before the plug goes, so a later change of manager does not reach
  // it.
  s.tray->icons.erase(&s);
  g_signal_handlers_disconnect_by_data(s.plug.get(), &s);
  gtk_widget_destroy(s.plug.get());
}

void XEmbedIcon::set(GdkPixbuf* icon, const std::string& title, const std::optional<std::string>& tooltip) {
  State& s = *state_;
  // The same pixbuf keeps the scaled copy and skips the redraw; title and tooltip are set on every
  // call.
  if (s.icon.get() != icon) {
    s.icon = glib::ref(icon);
    s.scaled.reset();
    gtk_widget_queue_draw(s.plug.get());
  }
  gtk_window_set_title(GTK_WINDOW(s.plug.get()), title.c_str());
  gtk_widget_set_tooltip_text(s.plug.get(), tooltip ? tooltip->c_str() : nullptr);
}

void XEmbedIcon::show(bool shown) {
  State& s = *state_;
  // A repeated call changes nothing. Wanting is recorded even without a manager; the icon docks
  // once one appears.
  if (s.wanted == shown) return;
  s.wanted = shown;
  if (shown)
    dock(s);
  else
    undock(s);
}

bool XEmbedIcon::shown() const { return state_->wanted; }

}  // namespace qv::webshell::gtk
