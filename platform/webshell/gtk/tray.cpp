// Tray icons and GTK menus (see tray.h).
#include "platform/webshell/gtk/tray.h"

#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/tray_xembed.h"

#include <cerrno>

namespace qv::webshell::gtk {

// One StatusNotifierItem of the connection and its menu. A tray icon takes one while it exists; an
// icon that goes leaves its item Passive (hidden by the host) for the next icon to take, since a
// watcher forgets an item only when its connection goes, and that connection carries every item.
struct TrayAndMenus::Slot {
  std::string tray_id;       // the icon shown; "" while free
  std::string last_tray_id;  // the icon shown last, which takes this item again first
  std::unique_ptr<SniMenu> menu;
  std::unique_ptr<SniItem> item;
};

struct TrayAndMenus::Tray {
  BackendHost* host = nullptr;
  std::string id;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  glib::Object<GdkPixbuf> icon;  // at most 64 pixels a side; none: the theme's "image-missing"
  uint64_t icon_digest = 0;
  std::optional<PageMenu> menu;
  std::function<void(uint64_t)> activate;  // tells the core of an entry chosen
  std::function<void(uint64_t)> choose;    // an entry chosen in a menu of the icon (TrayAndMenus::choose)
  bool menu_on_left_click = true;
  Slot* slot = nullptr;       // its StatusNotifierItem, when the session bus is there
  uint64_t registration = 0;  // the latest registration asked of the watcher
  // The XEmbed icon is made the first time it is to be shown.
  std::unique_ptr<XEmbedIcon> xembed;
  bool xembed_wanted = false;

  std::string shown_title() const { return title.value_or(tooltip.value_or(id)); }
};

namespace {

using Tray = TrayAndMenus::Tray;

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

TrayIconEvent event_of(const Tray& tray, GdkEventButton* ev, const PhysicalRect& icon, TrayIconEvent::Kind kind,
                       ButtonState state) {
  TrayIconEvent e;
  e.kind = kind;
  e.id = tray.id;
  const int scale = scale_at(int(ev->x_root), int(ev->y_root));
  e.position = {int32_t(ev->x_root * scale), int32_t(ev->y_root * scale)};
  e.rect = icon;
  e.button = button_of(ev->button);
  e.button_state = state;
  return e;
}

// ---- GTK menus from a model ----

struct ItemTarget {
  std::shared_ptr<const std::function<void(uint64_t)>> activate;
  uint64_t uid;
};

// Connected after a check item's state is set, which fires "activate" too.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<ItemTarget*>(data);
  (*target->activate)(target->uid);
}

GtkWidget* build_menu(const PageMenu& nodes, const std::shared_ptr<const std::function<void(uint64_t)>>& activate,
                      bool bar) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  for (const auto& node : nodes) {
    GtkWidget* item = nullptr;
    const std::string label = dbusmenu_label(node.text);
    switch (node.kind) {
      case PageMenuNode::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case PageMenuNode::Kind::Check:
        item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
        break;
      default:
        if (node.icon) {
          // GtkImageMenuItem is deprecated, yet it is GTK 3's menu item that shows an icon.
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          item = gtk_image_menu_item_new_with_mnemonic(label.c_str());
          if (auto full = pixbuf_from_rgba(*node.icon)) {
            const glib::Object<GdkPixbuf> small(gdk_pixbuf_scale_simple(full->get(), 16, 16, GDK_INTERP_BILINEAR));
            gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(small.get()));
            gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
          }
          G_GNUC_END_IGNORE_DEPRECATIONS
        } else {
          item = gtk_menu_item_new_with_mnemonic(label.c_str());
        }
    }
    gtk_widget_set_sensitive(item, node.enabled);
    if (node.accelerator) {
      GtkWidget* text = gtk_bin_get_child(GTK_BIN(item));
      if (auto a = parse_accelerator(*node.accelerator); a && GTK_IS_ACCEL_LABEL(text))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), a->first, a->second);
    }
    if (node.kind == PageMenuNode::Kind::Submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(node.children, activate, false));
    } else if (node.kind != PageMenuNode::Kind::Separator) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item_activate), new ItemTarget{activate, node.uid},
          +[](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    gtk_widget_show(item);
  }
  return shell;
}

Result<> check_accelerators(const PageMenu& nodes) {
  for (const auto& node : nodes) {
    if (node.accelerator) {
      if (auto a = parse_accelerator(*node.accelerator); !a) return std::unexpected(a.error());
    }
    if (auto deeper = check_accelerators(node.children); !deeper) return deeper;
  }
  return {};
}

// A new menu of the model that is destroyed once closed (after GTK has delivered the chosen item's
// activation, which follows the close).
GtkWidget* menu_for_once(const PageMenu& model, std::function<void(uint64_t)> activate) {
  auto shared = std::make_shared<const std::function<void(uint64_t)>>(std::move(activate));
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(build_menu(model, shared, false)));
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         +[](gpointer w) {
                           const glib::Object<GtkWidget> owned(GTK_WIDGET(w));
                           gtk_widget_destroy(owned.get());
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  return menu;
}

// A menu that did not open (no pointer grab) is destroyed at once.
bool opened(GtkWidget* menu) {
  if (gtk_widget_get_visible(menu)) return true;
  const glib::Object<GtkWidget> owned(menu);
  gtk_widget_destroy(menu);
  return false;
}

// Opens a menu at a screen position, for a host that asks without a click of ours. GTK takes the
// grab's device and time from a trigger event: a press of no button stands for the click the host
// has already seen, so that the next click in the menu chooses an item.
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

// The tray icon's menu, opened at a position the host gives.
void popup_tray_menu(const Tray& tray, PhysicalPosition at) {
  if (!tray.menu) return;
  GtkWidget* menu = menu_for_once(*tray.menu, tray.choose);
  popup_menu_at(menu, at);
  opened(menu);
}

// Activate and SecondaryActivate are whole clicks: reported as the button going down and up at
// the host's position (the host does not say where the icon is), then the menu as a click opens it.
void on_sni_activate(Tray& tray, MouseButton button, PhysicalPosition at) {
  for (ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    e.id = tray.id;
    e.position = at;
    e.button = button;
    e.button_state = state;
    tray.host->on_tray_icon_event(tray.id, e);
  }
  if (button == MouseButton::Left && tray.menu_on_left_click) popup_tray_menu(tray, at);
}

// ---- the XEmbed icon ----

void on_xembed_press(Tray& tray, GdkEventButton* ev, const PhysicalRect& icon) {
  if (ev->type == GDK_BUTTON_PRESS)
    tray.host->on_tray_icon_event(tray.id, event_of(tray, ev, icon, TrayIconEvent::Kind::Click, ButtonState::Down));
  else if (ev->type == GDK_2BUTTON_PRESS)
    tray.host->on_tray_icon_event(tray.id,
                                  event_of(tray, ev, icon, TrayIconEvent::Kind::DoubleClick, ButtonState::Down));
}

void on_xembed_release(Tray& tray, GdkEventButton* ev, const PhysicalRect& icon) {
  // The click first, then the menu: a handler sees the release before the menu takes the pointer.
  tray.host->on_tray_icon_event(tray.id, event_of(tray, ev, icon, TrayIconEvent::Kind::Click, ButtonState::Up));
  const bool wants_menu = ev->button == 3 || (ev->button == 1 && tray.menu_on_left_click);
  if (wants_menu && tray.menu) {
    GtkWidget* menu = menu_for_once(*tray.menu, tray.choose);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(ev));
    opened(menu);
  }
}

// What the XEmbed icon shows, once it exists.
void update_xembed_icon(Tray& tray) {
  if (tray.xembed) tray.xembed->set(tray.icon.get(), tray.shown_title(), tray.tooltip);
}

SniItemSpec item_spec(const Tray& tray) {
  return SniItemSpec{.id = std::string(program_invocation_short_name) + "-" + tray.id,
                     .title = tray.shown_title(),
                     .tooltip = tray.tooltip.value_or(""),
                     .icon = tray.icon.get(),
                     .icon_digest = tray.icon_digest,
                     .active = true};
}

}  // namespace

TrayAndMenus::TrayAndMenus(BackendHost& host) : host_(host) {}

TrayAndMenus::~TrayAndMenus() {
  if (xembed_idle_) g_source_remove(xembed_idle_);
  while (!trays_.empty()) (void)remove_tray(trays_.begin()->first);
  slots_.clear();
  watch_.reset();
}

Result<> TrayAndMenus::create_menu(uint64_t handle, const std::string& id,
                                   const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) {
  if (menus_.contains(handle)) return std::unexpected("menu \"" + id + "\" already exists");
  ProgramMenu menu;
  for (const auto& [item_handle, spec] : items) {
    if (spec.accelerator) {
      if (auto a = parse_accelerator(*spec.accelerator); !a) return std::unexpected(a.error());
    }
    menu.ids.push_back(spec.id);
    PageMenuNode node;
    node.uid = menu.ids.size();
    node.text = spec.text;
    node.enabled = spec.enabled;
    node.accelerator = spec.accelerator;
    menu.model.push_back(std::move(node));
  }
  if (auto ok = check_exportable(menu.model); !ok) return ok;
  menus_[handle] = std::move(menu);
  return {};
}

Result<> TrayAndMenus::create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec,
                                        const RgbaImage* default_icon) {
  if (trays_.contains(tray_id)) return std::unexpected("tray icon \"" + tray_id + "\" already exists");
  Shown shown;
  if (spec.menu) {
    auto it = menus_.find(spec.menu->handle);
    if (it == menus_.end()) return std::unexpected(label_not_found("menu", spec.menu->id));
    shown.menu = it->second.model;
    shown.activate = [host = &host_, ids = it->second.ids](uint64_t uid) {
      if (uid >= 1 && uid <= ids.size()) host->on_menu_event(MenuEvent{ids[uid - 1]});
    };
  }
  shown.image = spec.icon ? &*spec.icon : default_icon;
  shown.tooltip = spec.tooltip;
  shown.menu_on_left_click = spec.menu_on_left_click;
  return show_tray(tray_id, std::move(shown));
}

Result<> TrayAndMenus::set_page_tray(const std::string& tray_id, const PageTraySpec& spec,
                                     const RgbaImage* default_icon) {
  if (!spec.visible) {
    (void)remove_tray(tray_id);
    return {};
  }
  if (spec.menu) {
    if (auto ok = check_accelerators(*spec.menu); !ok) return ok;
  }
  Shown shown;
  shown.image = spec.icon ? &*spec.icon : default_icon;
  shown.tooltip = spec.tooltip;
  shown.title = spec.title;
  shown.menu = spec.menu;
  shown.activate = [host = &host_](uint64_t uid) { host->on_page_menu_item(uid, ""); };
  shown.menu_on_left_click = spec.menu_on_left_click;
  return show_tray(tray_id, std::move(shown));
}

Result<> TrayAndMenus::show_tray(const std::string& tray_id, Shown shown) {
  if (shown.menu) {
    if (auto ok = check_exportable(*shown.menu); !ok) return ok;
  }
  auto found = trays_.find(tray_id);
  Tray* existing = found == trays_.end() ? nullptr : found->second.get();

  // What can fail comes first, so that an error changes nothing.
  const uint64_t digest = shown.image ? image_digest(*shown.image) : 0;
  const bool new_icon = !existing || bool(existing->icon) != bool(shown.image) || existing->icon_digest != digest;
  glib::Object<GdkPixbuf> icon;
  if (new_icon && shown.image) {
    auto pixbuf = pixbuf_from_rgba(*shown.image);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    icon = std::move(*pixbuf);
    // Kept at most at the largest size a panel asks for: the tray never shows more.
    if (shown.image->width > 64 || shown.image->height > 64) {
      auto square = square_icon(icon.get(), nullptr, 64);
      if (!square) return std::unexpected(square.error());
      icon = std::move(*square);
    }
  }
  // The first tray icon starts the watch, which asks at once: the first icon goes where it belongs
  // without an XEmbed icon shown for a moment on a desktop that shows items.
  if (!watch_) watch_ = std::make_unique<SniWatch>([this](bool hosted) { on_watcher(hosted); });
  Slot* slot = existing ? existing->slot : nullptr;
  const bool new_slot = !slot && watch_->connection();
  if (new_slot) slot = take_slot(tray_id);
  if (slot) {
    if (auto done = slot->menu->set(shown.menu.value_or(PageMenu{})); !done) {
      if (new_slot) slot->tray_id.clear();
      return done;
    }
  }

  std::unique_ptr<Tray> made;
  Tray* tray = existing;
  if (!tray) {
    made = std::make_unique<Tray>();
    tray = made.get();
    tray->host = &host_;
    tray->id = tray_id;
    tray->choose = [this, tray_id](uint64_t uid) { choose(tray_id, uid); };
  }
  tray->slot = slot;
  tray->tooltip = std::move(shown.tooltip);
  tray->title = std::move(shown.title);
  if (new_icon) {
    tray->icon = std::move(icon);
    tray->icon_digest = digest;
  }
  tray->menu = std::move(shown.menu);
  tray->activate = std::move(shown.activate);
  tray->menu_on_left_click = shown.menu_on_left_click;
  if (slot) slot->item->set(item_spec(*tray));
  update_xembed_icon(*tray);
  if (made) trays_[tray_id] = std::move(made);
  if (!existing || new_slot) place(*tray);
  return {};
}

namespace {

// Flips the check entries of `uid` that are enabled; whether there was one.
bool toggle(PageMenu& nodes, uint64_t uid) {
  bool any = false;
  for (PageMenuNode& node : nodes) {
    if (node.uid == uid && node.kind == PageMenuNode::Kind::Check && node.enabled) {
      node.checked = !node.checked;
      any = true;
    }
    any = toggle(node.children, uid) || any;
  }
  return any;
}

}  // namespace

void TrayAndMenus::choose(const std::string& tray_id, uint64_t uid) {
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return;
  Tray& tray = *it->second;
  // A check entry shows its new state at once, in the host's menu and the next popup alike: the
  // shell toggles it before it reports the activation, and sends the menu again only when the page
  // changes it.
  if (tray.menu && toggle(*tray.menu, uid) && tray.slot) (void)tray.slot->menu->set(*tray.menu);
  // The activation may change or end the icon.
  const auto activate = tray.activate;
  if (activate) activate(uid);
}

TrayAndMenus::Slot* TrayAndMenus::take_slot(const std::string& tray_id) {
  Slot* free = nullptr;
  for (const auto& s : slots_) {
    if (!s->tray_id.empty()) continue;
    if (s->last_tray_id == tray_id) {
      free = s.get();
      break;
    }
    if (!free) free = s.get();
  }
  if (!free) {
    const std::string number = std::to_string(slots_.size() + 1);
    auto slot = std::make_unique<Slot>();
    Slot* raw = slot.get();
    slot->menu = std::make_unique<SniMenu>(watch_->connection(), "/MenuBar/" + number, [this, raw](uint64_t uid) {
      if (Tray* tray = tray_of(*raw)) tray->choose(uid);
    });
    slot->item = std::make_unique<SniItem>(watch_->connection(), "/StatusNotifierItem/" + number, slot->menu->path(),
                                           SniItem::Handlers{.activate =
                                                                 [this, raw](MouseButton button, PhysicalPosition at) {
                                                                   if (Tray* tray = tray_of(*raw))
                                                                     on_sni_activate(*tray, button, at);
                                                                 },
                                                             .context_menu =
                                                                 [this, raw](PhysicalPosition at) {
                                                                   if (Tray* tray = tray_of(*raw))
                                                                     popup_tray_menu(*tray, at);
                                                                 }});
    // An object path already taken on the connection: no item here, the XEmbed icon serves.
    if (!slot->item->exported() || !slot->menu->exported()) return nullptr;
    slots_.push_back(std::move(slot));
    free = raw;
  }
  free->tray_id = tray_id;
  free->last_tray_id = tray_id;
  return free;
}

TrayAndMenus::Tray* TrayAndMenus::tray_of(const Slot& slot) {
  if (slot.tray_id.empty()) return nullptr;
  auto it = trays_.find(slot.tray_id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Result<> TrayAndMenus::remove_tray(const std::string& tray_id) {
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return std::unexpected(label_not_found("tray icon", tray_id));
  std::unique_ptr<Tray> tray = std::move(it->second);
  trays_.erase(it);
  if (Slot* slot = tray->slot) {
    // Hidden by the host and emptied, for the next icon to take.
    SniItemSpec gone;
    gone.active = false;
    slot->item->set(gone);
    (void)slot->menu->set({});
    slot->tray_id.clear();
  }
  return {};
}

// ---- pages' menus ----

Result<GtkWidget*> TrayAndMenus::build_page_menu(const PageMenu& menu, const std::string& label, bool bar) {
  // Accelerators first, so that a bad one leaves no half-made menu behind.
  if (auto ok = check_accelerators(menu); !ok) return std::unexpected(ok.error());
  auto activate = std::make_shared<const std::function<void(uint64_t)>>(
      [host = &host_, label](uint64_t uid) { host->on_page_menu_item(uid, label); });
  return build_menu(menu, activate, bar);
}

Result<> TrayAndMenus::popup_page_menu(const PageMenu& menu, const std::string& label,
                                       std::optional<PhysicalPosition> at) {
  if (auto ok = check_accelerators(menu); !ok) return ok;
  GtkWidget* widget =
      menu_for_once(menu, [host = &host_, label](uint64_t uid) { host->on_page_menu_item(uid, label); });
  if (!at) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = scale_at(x, y);
    at = PhysicalPosition{x * scale, y * scale};
  }
  popup_menu_at(widget, *at);
  if (!opened(widget)) return std::unexpected(std::string("the menu could not be shown (no pointer grab)"));
  return {};
}

void TrayAndMenus::on_watcher(bool) {
  for (auto& [id, tray] : trays_) place(*tray);
}

void TrayAndMenus::show_xembed(Tray& tray, bool shown) {
  tray.xembed_wanted = shown;
  if (tray.xembed) {
    tray.xembed->show(shown);
    return;
  }
  if (!shown) return;
  // Made in idle time, a few at a time: many icons made at once would hold the main loop, and
  // the calls that made them, like any other, are answered in between.
  xembed_queue_.push_back(tray.id);
  if (xembed_idle_) return;
  xembed_idle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<TrayAndMenus*>(data);
        constexpr size_t kIconsPerTurn = 4;
        for (size_t made = 0; made < kIconsPerTurn && !self->xembed_queue_.empty();) {
          const std::string id = std::move(self->xembed_queue_.front());
          self->xembed_queue_.pop_front();
          auto it = self->trays_.find(id);
          if (it == self->trays_.end() || !it->second->xembed_wanted || it->second->xembed) continue;
          self->make_xembed(*it->second);
          ++made;
        }
        if (!self->xembed_queue_.empty()) return G_SOURCE_CONTINUE;
        self->xembed_idle_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

void TrayAndMenus::make_xembed(Tray& tray) {
  if (!xembed_) xembed_ = std::make_unique<XEmbedTray>();
  Tray* t = &tray;
  tray.xembed =
      xembed_->make_icon([t](GdkEventButton* ev, const PhysicalRect& icon) { on_xembed_press(*t, ev, icon); },
                         [t](GdkEventButton* ev, const PhysicalRect& icon) { on_xembed_release(*t, ev, icon); });
  update_xembed_icon(tray);
  tray.xembed->show(true);
}

void TrayAndMenus::place(Tray& tray) {
  if (!tray.slot || !watch_->hosted()) {
    show_xembed(tray, true);
    return;
  }
  // The XEmbed icon stays until the watcher has the item, and serves when it refuses.
  const uint64_t asked = ++tray.registration;
  watch_->register_item(tray.slot->item->path(), [this, id = tray.id, asked](bool registered) {
    auto it = trays_.find(id);
    if (it == trays_.end() || it->second->registration != asked) return;
    show_xembed(*it->second, !registered || !watch_->hosted());
  });
}

}  // namespace qv::webshell::gtk
