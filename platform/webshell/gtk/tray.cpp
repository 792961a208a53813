// Tray icons and the menus that pop up (see tray.h).
#include "platform/webshell/gtk/tray.h"

#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/menus/gtk_accelerator.h"
#include "platform/webshell/gtk/tray_xembed.h"

#include <cerrno>
#include <utility>

namespace qv::webshell::gtk {

// One StatusNotifierItem of the connection and its menu. A tray icon takes one while it exists; an
// icon that goes leaves its item Passive (hidden by the host) for the next icon to take, since a
// watcher forgets an item only when its connection goes, and that connection carries every item.
struct TrayAndMenus::Slot {
  std::string tray_id;       // the icon shown; "" while free
  std::string last_tray_id;  // the icon shown last, which takes this item again first
  std::unique_ptr<DbusMenu> menu;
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
  bool visible = true;
  std::unique_ptr<GtkMenuView> popup;  // the menu's GTK menu, once it has popped up
  Slot* slot = nullptr;                // its StatusNotifierItem, when the session bus is there
  uint64_t registration = 0;           // the latest registration asked of the watcher
  bool registered = false;             // whether the watcher has the item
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

// Opens a menu at a screen position, for a caller that asks without a click of ours (a host, a
// page). GTK takes the grab's device and time from a trigger event: a press of no button stands
// for the click the host has already seen, so that the next click in the menu chooses an item.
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

// ---- the XEmbed icon ----

void on_xembed_press(Tray& tray, GdkEventButton* ev, const PhysicalRect& icon) {
  if (ev->type == GDK_BUTTON_PRESS)
    tray.host->on_tray_icon_event(tray.id, event_of(tray, ev, icon, TrayIconEvent::Kind::Click, ButtonState::Down));
  else if (ev->type == GDK_2BUTTON_PRESS)
    tray.host->on_tray_icon_event(tray.id,
                                  event_of(tray, ev, icon, TrayIconEvent::Kind::DoubleClick, ButtonState::Down));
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
                     .active = tray.visible};
}

}  // namespace

TrayAndMenus::TrayAndMenus(BackendHost& host) : host_(host) {}

TrayAndMenus::~TrayAndMenus() {
  if (xembed_idle_) g_source_remove(xembed_idle_);
  if (tray_popup_idle_) g_source_remove(tray_popup_idle_);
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
      if (auto a = gtk_accelerator(*spec.accelerator); !a) return std::unexpected(a.error());
    }
    menu.ids.push_back(spec.id);
    PageMenuNode node;
    node.uid = menu.ids.size();
    node.text = spec.text;
    node.enabled = spec.enabled;
    node.accelerator = spec.accelerator;
    menu.model.push_back(std::move(node));
  }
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
  Shown shown;
  shown.image = spec.icon ? &*spec.icon : default_icon;
  shown.tooltip = spec.tooltip;
  shown.title = spec.title;
  shown.menu = spec.menu;
  shown.activate = [host = &host_](uint64_t uid) { host->on_page_menu_item(uid, ""); };
  shown.menu_on_left_click = spec.menu_on_left_click;
  shown.visible = spec.visible;
  return show_tray(tray_id, std::move(shown));
}

Result<> TrayAndMenus::show_tray(const std::string& tray_id, Shown shown) {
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
  if (slot) slot->menu->set(shown.menu.value_or(PageMenu{}));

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
  if (tray->popup) tray->popup->set(tray->menu.value_or(PageMenu{}));
  tray->activate = std::move(shown.activate);
  tray->menu_on_left_click = shown.menu_on_left_click;
  const bool shown_now = tray->visible != shown.visible;
  tray->visible = shown.visible;
  if (slot) slot->item->set(item_spec(*tray));
  update_xembed_icon(*tray);
  if (made) trays_[tray_id] = std::move(made);
  if (!existing || new_slot) {
    place(*tray);
  } else if (shown_now) {
    update_xembed(*tray);
  }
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
  if (tray.menu && toggle(*tray.menu, uid)) {
    if (tray.slot) tray.slot->menu->set(*tray.menu);
    if (tray.popup) tray.popup->set(*tray.menu);
  }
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
    slot->menu = std::make_unique<DbusMenu>(watch_->connection(), "/MenuBar/" + number, [this, raw](uint64_t uid) {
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
                                                                     ask_tray_popup(tray->id, at);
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
  // A hidden icon's item is Passive: a host's calls meanwhile reach nothing.
  return it == trays_.end() || !it->second->visible ? nullptr : it->second.get();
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
    slot->menu->set({});
    slot->tray_id.clear();
  }
  return {};
}

// ---- menus that pop up ----

bool TrayAndMenus::open_menu(GtkWidget* menu, const std::function<void(GtkWidget*)>& pop) {
  // The menu open already pops up again where it is asked for; another one closes first. (Closed and
  // opened again at once, a menu would close itself when told of the grab it gave up.)
  if (open_menu_ && open_menu_.get() != menu && gtk_widget_get_visible(open_menu_.get()))
    gtk_menu_popdown(GTK_MENU(open_menu_.get()));
  open_menu_.reset();
  pop(menu);
  // A menu that did not open (no pointer grab) is no menu of ours open.
  if (!gtk_widget_get_visible(menu)) return false;
  open_menu_ = glib::ref(menu);
  return true;
}

GtkMenuView& TrayAndMenus::tray_menu_view(Tray& tray) {
  if (!tray.popup) {
    tray.popup = std::make_unique<GtkMenuView>(false, tray.choose);
    tray.popup->set(tray.menu.value_or(PageMenu{}));
  }
  return *tray.popup;
}

void TrayAndMenus::popup_tray_menu(Tray& tray, PhysicalPosition at) {
  if (!tray.menu) return;
  // A large menu pops up once it is made and measured.
  tray_menu_view(tray).when_ready([this, id = tray.id, at] {
    auto it = trays_.find(id);
    if (it == trays_.end() || !it->second->visible || !it->second->popup) return;
    open_menu(it->second->popup->widget(), [at](GtkWidget* menu) { popup_menu_at(menu, at); });
  });
}

void TrayAndMenus::popup_tray_menu_at_pointer(Tray& tray, GdkEventButton* click) {
  if (!tray.menu) return;
  GtkMenuView& view = tray_menu_view(tray);
  if (!view.ready()) {
    // Once ready, at the place of the click (its event is over by then).
    const int scale = scale_at(int(click->x_root), int(click->y_root));
    return popup_tray_menu(tray, PhysicalPosition{int32_t(click->x_root * scale), int32_t(click->y_root * scale)});
  }
  open_menu(view.widget(), [click](GtkWidget* menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(click));
  });
}

void TrayAndMenus::ask_tray_popup(const std::string& tray_id, PhysicalPosition at) {
  tray_popup_asked_ = {tray_id, at};
  if (tray_popup_idle_) return;
  tray_popup_idle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<TrayAndMenus*>(data);
        self->tray_popup_idle_ = 0;
        const auto [id, at] = *std::exchange(self->tray_popup_asked_, std::nullopt);
        auto it = self->trays_.find(id);
        if (it != self->trays_.end() && it->second->visible) self->popup_tray_menu(*it->second, at);
        return G_SOURCE_REMOVE;
      },
      this);
}

// Activate and SecondaryActivate are whole clicks: reported as the button going down and up at
// the host's position (the host does not say where the icon is), then the menu as a click opens it.
void TrayAndMenus::on_sni_activate(Tray& tray, MouseButton button, PhysicalPosition at) {
  const std::string id = tray.id;
  const bool wants_menu = button == MouseButton::Left && tray.menu_on_left_click;
  for (ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    e.id = id;
    e.position = at;
    e.button = button;
    e.button_state = state;
    host_.on_tray_icon_event(id, e);
  }
  if (wants_menu) ask_tray_popup(id, at);
}

Result<> TrayAndMenus::popup_page_menu(const PageMenu& menu, const std::string& label,
                                       std::optional<PhysicalPosition> at) {
  if (!page_popup_) {
    page_popup_ =
        std::make_unique<GtkMenuView>(false, [this](uint64_t uid) { host_.on_page_menu_item(uid, page_popup_label_); });
  }
  page_popup_->set(menu);
  page_popup_label_ = label;
  if (!at) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = scale_at(x, y);
    at = PhysicalPosition{x * scale, y * scale};
  }
  const PhysicalPosition where = *at;
  auto pop = [this, where] {
    return open_menu(page_popup_->widget(), [where](GtkWidget* w) { popup_menu_at(w, where); });
  };
  if (!page_popup_->ready()) {
    // A large menu pops up once it is made and measured, in idle time; nothing is told of it then.
    page_popup_->when_ready([pop] { pop(); });
    return {};
  }
  if (!pop()) return std::unexpected(std::string("the menu could not be shown (no pointer grab)"));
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
  tray.xembed = xembed_->make_icon([t](GdkEventButton* ev, const PhysicalRect& icon) { on_xembed_press(*t, ev, icon); },
                                   [this, t](GdkEventButton* ev, const PhysicalRect& icon) {
                                     // The click first, then the menu: a handler sees the release before the menu takes
                                     // the pointer. The click may change or end the icon.
                                     const std::string id = t->id;
                                     t->host->on_tray_icon_event(
                                         id, event_of(*t, ev, icon, TrayIconEvent::Kind::Click, ButtonState::Up));
                                     auto it = trays_.find(id);
                                     if (it == trays_.end()) return;
                                     Tray& tray = *it->second;
                                     if (ev->button == 3 || (ev->button == 1 && tray.menu_on_left_click))
                                       popup_tray_menu_at_pointer(tray, ev);
                                   });
  update_xembed_icon(tray);
  tray.xembed->show(true);
}

void TrayAndMenus::update_xembed(Tray& tray) {
  show_xembed(tray, tray.visible && !(tray.slot && watch_->hosted() && tray.registered));
}

void TrayAndMenus::place(Tray& tray) {
  if (!tray.slot || !watch_->hosted()) {
    tray.registered = false;
    update_xembed(tray);
    return;
  }
  // The XEmbed icon stays as it is until the watcher has the item, and serves when it refuses.
  const uint64_t asked = ++tray.registration;
  watch_->register_item(tray.slot->item->path(), [this, id = tray.id, asked](bool registered) {
    auto it = trays_.find(id);
    if (it == trays_.end() || it->second->registration != asked) return;
    it->second->registered = registered;
    update_xembed(*it->second);
  });
}

}  // namespace qv::webshell::gtk
