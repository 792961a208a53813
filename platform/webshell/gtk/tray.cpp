#include "platform/webshell/gtk/tray.h"

#include "platform/webshell/accelerator.h"
#include "platform/webshell/gtk/icons.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

// GtkStatusIcon is deprecated in GTK 3 yet it is the toolkit's XEmbed tray icon, which the
// desktops without a StatusNotifierWatcher embed.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qv::webshell::gtk {

struct TrayAndMenus::Tray {
  BackendHost* host = nullptr;
  std::string id;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  GdkPixbuf* pixbuf = nullptr;  // own reference; none: the theme's "image-missing"
  GtkWidget* menu = nullptr;    // borrowed from TrayAndMenus::menus_, or owned (a page's)
  bool menu_owned = false;
  bool menu_on_left_click = true;
  // The XEmbed icon is made the first time it is to be shown: made and hidden at once, it would
  // still dock for a moment, and a desktop that proxies XEmbed icons would show it twice.
  GtkStatusIcon* icon = nullptr;
  std::unique_ptr<SniItem> sni;
};

namespace {

using Tray = TrayAndMenus::Tray;

void on_menu_item_activate(GtkMenuItem* item, gpointer data) {
  auto* host = static_cast<BackendHost*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-menu-item-id"));
  host->on_menu_event(MenuEvent{id ? id : ""});
}

MouseButton button_of(guint button) {
  switch (button) {
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    default: return MouseButton::Left;
  }
}

int scale_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

TrayIconEvent event_of(Tray* tray, GdkEventButton* ev, TrayIconEvent::Kind kind, ButtonState state) {
  TrayIconEvent e;
  e.kind = kind;
  e.id = tray->id;
  const int scale = scale_at(int(ev->x_root), int(ev->y_root));
  e.position = {int32_t(ev->x_root * scale), int32_t(ev->y_root * scale)};
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(tray->icon, nullptr, &area, nullptr))
    e.rect = {{area.x * scale, area.y * scale}, {uint32_t(area.width * scale), uint32_t(area.height * scale)}};
  e.button = button_of(ev->button);
  e.button_state = state;
  return e;
}

// Opens the tray menu at a screen position, for a host that asks without a click of ours. GTK
// takes the grab's device and time from a trigger event: a press of no button stands for the
// click the host has already seen, so that the next click in the menu chooses an item.
void popup_menu_at(GtkWidget* menu, PhysicalPosition at) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!root || !pointer) return;
  const int scale = scale_at(int(at.x), int(at.y));
  const GdkRectangle rect{int(at.x) / scale, int(at.y) / scale, 1, 1};
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x_root = trigger->button.x = rect.x;
  trigger->button.y_root = trigger->button.y = rect.y;
  trigger->button.button = 0;
  gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);  // and the window's reference with it
}

// Activate and SecondaryActivate are whole clicks: reported as the button going down and up at
// the host's position (the host does not say where the icon is), then the menu as a click opens it.
void on_sni_activate(Tray* tray, MouseButton button, PhysicalPosition at) {
  for (ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    e.id = tray->id;
    e.position = at;
    e.button = button;
    e.button_state = state;
    tray->host->on_tray_icon_event(tray->id, e);
  }
  if (button == MouseButton::Left && tray->menu_on_left_click && tray->menu) popup_menu_at(tray->menu, at);
}

gboolean on_tray_press(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (ev->type == GDK_BUTTON_PRESS)
    tray->host->on_tray_icon_event(tray->id, event_of(tray, ev, TrayIconEvent::Kind::Click, ButtonState::Down));
  else if (ev->type == GDK_2BUTTON_PRESS)
    tray->host->on_tray_icon_event(tray->id, event_of(tray, ev, TrayIconEvent::Kind::DoubleClick, ButtonState::Down));
  return TRUE;
}

gboolean on_tray_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  // The click first, then the menu: a handler sees the release before the menu takes the pointer.
  tray->host->on_tray_icon_event(tray->id, event_of(tray, ev, TrayIconEvent::Kind::Click, ButtonState::Up));
  const bool wants_menu = ev->button == 3 || (ev->button == 1 && tray->menu_on_left_click);
  if (wants_menu && tray->menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(ev));
  }
  return TRUE;
}

// Shows or hides the XEmbed icon, making it the first time it is shown.
void show_xembed_icon(Tray& tray, bool shown) {
  if (!shown) {
    if (tray.icon) gtk_status_icon_set_visible(tray.icon, FALSE);
    return;
  }
  if (!tray.icon) {
    // Made hidden, so that it docks with its title and name already set.
    tray.icon = GTK_STATUS_ICON(
        tray.pixbuf ? g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, "pixbuf", tray.pixbuf, nullptr)
                    : g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, "icon-name", "image-missing", nullptr));
    // The title names the embedded icon window, which is how tools and tests find it.
    const std::string title = tray.title.value_or(tray.tooltip.value_or(tray.id));
    gtk_status_icon_set_title(tray.icon, title.c_str());
    gtk_status_icon_set_name(tray.icon, tray.id.c_str());
    if (tray.tooltip) gtk_status_icon_set_tooltip_text(tray.icon, tray.tooltip->c_str());
    g_signal_connect(tray.icon, "button-press-event", G_CALLBACK(on_tray_press), &tray);
    g_signal_connect(tray.icon, "button-release-event", G_CALLBACK(on_tray_release), &tray);
  }
  gtk_status_icon_set_visible(tray.icon, TRUE);
}

}  // namespace

Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text) {
  auto parsed = qv::webshell::parse_accelerator(text);
  if (!parsed) return std::unexpected(parsed.error());
  guint mods = 0;
  if (parsed->modifiers & Accelerator::kControl) mods |= GDK_CONTROL_MASK;
  if (parsed->modifiers & Accelerator::kShift) mods |= GDK_SHIFT_MASK;
  if (parsed->modifiers & Accelerator::kAlt) mods |= GDK_MOD1_MASK;
  if (parsed->modifiers & Accelerator::kSuper) mods |= GDK_SUPER_MASK;
  const std::string& key = parsed->key;
  const guint keyval = key.size() == 1 ? gdk_unicode_to_keyval(gunichar(static_cast<unsigned char>(key[0])))
                                       : gdk_keyval_from_name(key.c_str());
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol)
    return std::unexpected("invalid accelerator \"" + std::string(text) + "\": unknown key \"" + key + "\"");
  return std::pair{keyval, GdkModifierType(mods)};
}

TrayAndMenus::TrayAndMenus(BackendHost& host) : host_(host) {}

TrayAndMenus::~TrayAndMenus() {
  watch_.reset();
  while (!trays_.empty()) (void)remove_tray(trays_.begin()->first);
  for (auto& [handle, menu] : menus_) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
}

Result<> TrayAndMenus::create_menu(uint64_t handle, const std::string& id,
                                   const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) {
  if (menus_.contains(handle)) return std::unexpected("menu \"" + id + "\" already exists");
  std::vector<std::pair<guint, GdkModifierType>> accels(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].second.accelerator) continue;
    auto a = parse_accelerator(*items[i].second.accelerator);
    if (!a) return std::unexpected(a.error());
    accels[i] = *a;
  }
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItemSpec& spec = items[i].second;
    GtkWidget* item = gtk_menu_item_new_with_label(spec.text.c_str());
    g_object_set_data_full(G_OBJECT(item), "qv-menu-item-id", g_strdup(spec.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, spec.enabled);
    if (spec.accelerator) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
      if (GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accels[i].first, accels[i].second);
    }
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item_activate), &host_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  menus_[handle] = menu;
  return {};
}

Result<> TrayAndMenus::create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec,
                                        const RgbaImage* default_icon) {
  if (trays_.contains(tray_id)) return std::unexpected("tray icon \"" + tray_id + "\" already exists");
  Shown shown;
  if (spec.menu) {
    auto it = menus_.find(spec.menu->handle);
    if (it == menus_.end()) return std::unexpected(label_not_found("menu", spec.menu->id));
    shown.menu = it->second;
  }
  shown.image = spec.icon ? &*spec.icon : default_icon;
  shown.tooltip = spec.tooltip;
  shown.menu_on_left_click = spec.menu_on_left_click;
  return make_tray(tray_id, std::move(shown));
}

Result<> TrayAndMenus::set_page_tray(const std::string& tray_id, const PageTraySpec& spec,
                                     const RgbaImage* default_icon) {
  // Made again whole: a StatusNotifierItem's menu is exported once, and the XEmbed icon follows.
  (void)remove_tray(tray_id);
  if (!spec.visible) return {};
  Shown shown;
  shown.image = spec.icon ? &*spec.icon : default_icon;
  shown.tooltip = spec.tooltip;
  shown.title = spec.title;
  shown.menu_on_left_click = spec.menu_on_left_click;
  if (spec.menu) {
    auto menu = build_page_menu(*spec.menu, "", /*bar=*/false);
    if (!menu) return std::unexpected(menu.error());
    shown.menu = GTK_WIDGET(g_object_ref_sink(*menu));
    shown.menu_owned = true;
  }
  GtkWidget* menu = shown.menu;
  auto made = make_tray(tray_id, std::move(shown));
  if (!made && menu) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  return made;
}

Result<> TrayAndMenus::remove_tray(const std::string& tray_id) {
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return std::unexpected(label_not_found("tray icon", tray_id));
  std::unique_ptr<Tray> tray = std::move(it->second);
  trays_.erase(it);
  tray->sni.reset();
  if (tray->icon) {
    g_signal_handlers_disconnect_by_data(tray->icon, tray.get());
    gtk_status_icon_set_visible(tray->icon, FALSE);
    g_object_unref(tray->icon);
  }
  if (tray->pixbuf) g_object_unref(tray->pixbuf);
  if (tray->menu_owned) {
    gtk_widget_destroy(tray->menu);
    g_object_unref(tray->menu);
  }
  return {};
}

Result<> TrayAndMenus::make_tray(const std::string& tray_id, Shown shown) {
  SniItemSpec item;
  GdkPixbuf* pixbuf = nullptr;
  if (shown.image) {
    auto pixmaps = sni_pixmaps(*shown.image);
    if (!pixmaps) return std::unexpected(pixmaps.error());
    item.icon = std::move(*pixmaps);
    auto pb = pixbuf_from_rgba(*shown.image);
    if (!pb) return std::unexpected(pb.error());
    pixbuf = *pb;
  }
  auto tray = std::make_unique<Tray>();
  tray->host = &host_;
  tray->id = tray_id;
  tray->tooltip = shown.tooltip;
  tray->title = shown.title;
  tray->pixbuf = pixbuf;
  tray->menu = shown.menu;
  tray->menu_owned = shown.menu_owned;
  tray->menu_on_left_click = shown.menu_on_left_click;
  item.id = std::string(program_invocation_short_name) + "-" + tray_id;
  item.title = shown.title.value_or(shown.tooltip.value_or(tray_id));
  item.tooltip = shown.tooltip.value_or("");
  item.menu = shown.menu ? GTK_MENU(shown.menu) : nullptr;
  Tray* t = tray.get();
  tray->sni = std::make_unique<SniItem>(
      std::move(item), SniItem::Handlers{
                           .activate = [t](MouseButton button, PhysicalPosition at) { on_sni_activate(t, button, at); },
                           .context_menu =
                               [t](PhysicalPosition at) {
                                 if (t->menu) popup_menu_at(t->menu, at);
                               },
                           // Registered: the XEmbed icon goes; refused: it serves instead.
                           .shown = [t](bool registered) { show_xembed_icon(*t, !registered); },
                       });
  trays_[tray_id] = std::move(tray);
  // The first tray icon starts the watch, which answers at once: an XEmbed icon shown later,
  // once the main loop runs, sometimes trips GTK's own bookkeeping of the icon's window.
  if (!watch_) {
    watch_ = std::make_unique<SniWatch>([this](const std::optional<std::string>& bus) { on_watcher(bus); });
    sni_bus_ = watch_->current();
  }
  place(*t);
  return {};
}

// ---- pages' menus ----

namespace {

struct PageItemTarget {
  BackendHost* host;
  uint64_t uid;
  std::string label;
};

void on_page_item_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<PageItemTarget*>(data);
  target->host->on_page_menu_item(target->uid, target->label);
}

}  // namespace

Result<GtkWidget*> TrayAndMenus::build_page_menu(const PageMenu& menu, const std::string& label, bool bar) {
  // Accelerators first, so that a bad one leaves no half-made menu behind.
  std::function<Result<>(const PageMenu&)> check = [&](const PageMenu& nodes) -> Result<> {
    for (const auto& node : nodes) {
      if (node.accelerator) {
        if (auto a = parse_accelerator(*node.accelerator); !a) return std::unexpected(a.error());
      }
      if (auto deeper = check(node.children); !deeper) return deeper;
    }
    return {};
  };
  if (auto ok = check(menu); !ok) return std::unexpected(ok.error());

  std::function<GtkWidget*(const PageMenu&, bool)> build = [&](const PageMenu& nodes, bool as_bar) {
    GtkWidget* shell = as_bar ? gtk_menu_bar_new() : gtk_menu_new();
    for (const auto& node : nodes) {
      GtkWidget* item = nullptr;
      switch (node.kind) {
        case PageMenuNode::Kind::Separator: item = gtk_separator_menu_item_new(); break;
        case PageMenuNode::Kind::Check:
          item = gtk_check_menu_item_new_with_label(node.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
          break;
        default:
          if (node.icon) {
            item = gtk_image_menu_item_new_with_label(node.text.c_str());
            if (auto pb = pixbuf_from_rgba(*node.icon)) {
              GdkPixbuf* small = gdk_pixbuf_scale_simple(*pb, 16, 16, GDK_INTERP_BILINEAR);
              g_object_unref(*pb);
              gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(small));
              gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
              g_object_unref(small);
            }
          } else {
            item = gtk_menu_item_new_with_label(node.text.c_str());
          }
      }
      gtk_widget_set_sensitive(item, node.enabled);
      if (node.accelerator) {
        GtkWidget* text = gtk_bin_get_child(GTK_BIN(item));
        if (auto a = parse_accelerator(*node.accelerator); a && GTK_IS_ACCEL_LABEL(text))
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), a->first, a->second);
      }
      if (node.kind == PageMenuNode::Kind::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(node.children, false));
      } else if (node.kind != PageMenuNode::Kind::Separator) {
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_page_item_activate), new PageItemTarget{&host_, node.uid, label},
            +[](gpointer data, GClosure*) { delete static_cast<PageItemTarget*>(data); }, GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
      gtk_widget_show(item);
    }
    return shell;
  };
  return build(menu, bar);
}

Result<> TrayAndMenus::popup_page_menu(const PageMenu& menu, const std::string& label,
                                       std::optional<PhysicalPosition> at) {
  auto made = build_page_menu(menu, label, /*bar=*/false);
  if (!made) return std::unexpected(made.error());
  GtkWidget* widget = GTK_WIDGET(g_object_ref_sink(*made));
  if (!at) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = scale_at(x, y);
    at = PhysicalPosition{x * scale, y * scale};
  }
  // Closed: destroyed once GTK has delivered the chosen item's activation (which follows).
  g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         +[](gpointer w) {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           g_object_unref(w);
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  popup_menu_at(widget, *at);
  if (!gtk_widget_get_visible(widget)) {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    return std::unexpected(std::string("the menu could not be shown (no pointer grab)"));
  }
  return {};
}

void TrayAndMenus::on_watcher(const std::optional<std::string>& bus_address) {
  sni_bus_ = bus_address;
  for (auto& [id, tray] : trays_) place(*tray);
}

void TrayAndMenus::place(Tray& tray) {
  if (sni_bus_) {
    // The XEmbed icon stays until the watcher has the item (the shown handler).
    tray.sni->show(*sni_bus_);
  } else {
    tray.sni->hide();
    show_xembed_icon(tray, true);
  }
}

}  // namespace qv::webshell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
