// GTK menus kept in step with their model (see gtk_menu.h).
#include "platform/webshell/gtk/menus/gtk_menu.h"

#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/menus/gtk_accelerator.h"

#include <utility>

namespace qv::webshell::gtk {
namespace {

using Kind = PageMenuNode::Kind;

// Entries made new at once, and in each idle turn after; entries measured in each idle turn. GTK
// takes some 0.1 to 0.3 ms to make an entry and as long to measure it.
constexpr size_t kEntriesPerTurn = 64;
constexpr size_t kMeasuredPerTurn = 16;

GQuark id_quark() {
  static const GQuark quark = g_quark_from_static_string("qv-menu-entry-id");
  return quark;
}

// How many leading and trailing ids two lists share (never overlapping in either).
std::pair<size_t, size_t> common_ends(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  return {prefix, suffix};
}

}  // namespace

GtkMenuView::GtkMenuView(bool bar, Activate activate)
    : shell_(GTK_WIDGET(g_object_ref_sink(bar ? gtk_menu_bar_new() : gtk_menu_new()))),
      bar_(bar),
      activate_(std::move(activate)) {}

GtkMenuView::~GtkMenuView() {
  if (idle_) g_source_remove(idle_);
  // The shell takes its items with it; the references held here go after.
  gtk_widget_destroy(shell_.get());
}

GtkWidget* GtkMenuView::shell_of(int32_t id) { return id == 0 ? shell_.get() : items_.at(id).submenu; }

void GtkMenuView::set(const PageMenu& menu) {
  if (show(menu, kEntriesPerTurn)) {
    pending_ = std::make_unique<PageMenu>(menu);
  } else {
    pending_.reset();
    // A small menu that pops up, or a small change of one, is measured at once: it pops up without
    // waiting.
    if (unmeasured_.size() <= kMeasuredPerTurn) measure(kMeasuredPerTurn);
  }
  if (!ready()) work_later();
}

void GtkMenuView::measure(size_t count) {
  // GTK keeps what it measured until the entry changes: a popup then measures only that.
  for (size_t n = 0; n < count && !unmeasured_.empty(); ++n) {
    auto it = items_.find(unmeasured_.front());
    unmeasured_.pop_front();
    if (it != items_.end()) gtk_widget_get_preferred_size(it->second.widget.get(), nullptr, nullptr);
  }
}

void GtkMenuView::when_ready(std::function<void()> then) {
  if (ready()) return then();
  then_ = std::move(then);
  work_later();
}

void GtkMenuView::work_later() {
  if (!idle_) idle_ = g_idle_add(on_idle, this);
}

gboolean GtkMenuView::on_idle(gpointer data) {
  auto* view = static_cast<GtkMenuView*>(data);
  if (view->pending_) {
    if (!view->show(*view->pending_, kEntriesPerTurn)) view->pending_.reset();
  } else {
    view->measure(kMeasuredPerTurn);
  }
  if (!view->ready()) return G_SOURCE_CONTINUE;
  view->idle_ = 0;
  // Last: it may end the view.
  if (auto then = std::exchange(view->then_, nullptr)) then();
  return G_SOURCE_REMOVE;
}

bool GtkMenuView::show(const PageMenu& menu, size_t new_entries) {
  const MenuChanges changes = model_.set(menu, new_entries);
  if (!changes.any()) return changes.left_out > 0;

  // Entries whose place changed leave their shells first (all of them before any is placed again:
  // an entry may move from one submenu to another). Of a shell's children only those between the
  // ends it keeps leave it.
  struct Placing {
    int32_t parent;
    size_t at;
    std::vector<int32_t> ids;
  };
  std::vector<Placing> placings;
  for (int32_t id : changes.relaid) {
    std::vector<int32_t>& shown = placed_[id];
    const std::vector<int32_t>& now = model_.find(id)->children;
    const auto [prefix, suffix] = common_ends(shown, now);
    GtkWidget* shell = shell_of(id);
    for (size_t i = prefix; i < shown.size() - suffix; ++i)
      gtk_container_remove(GTK_CONTAINER(shell), items_.at(shown[i]).widget.get());
    placings.push_back({id, prefix, std::vector<int32_t>(now.begin() + long(prefix), now.end() - long(suffix))});
    shown = now;
  }
  for (int32_t id : changes.removed) {
    auto shown = placed_.find(id);
    if (shown == placed_.end()) continue;
    for (int32_t child : shown->second) {
      if (auto it = items_.find(child); it != items_.end())
        gtk_container_remove(GTK_CONTAINER(items_.at(id).submenu), it->second.widget.get());
    }
    placed_.erase(shown);
  }
  for (int32_t id : changes.removed) {
    auto it = items_.find(id);
    if (it == items_.end()) continue;
    gtk_widget_destroy(it->second.widget.get());
    items_.erase(it);
  }
  for (int32_t id : changes.added) {
    const MenuEntry& e = *model_.find(id);
    items_.emplace(id, make_item(id, e));
    if (!e.children.empty()) {
      placings.push_back({id, 0, e.children});
      placed_[id] = e.children;
    }
  }
  for (int32_t id : changes.changed) update_item(items_.at(id), *model_.find(id));
  for (const Placing& p : placings) {
    GtkWidget* shell = shell_of(p.parent);
    for (size_t i = 0; i < p.ids.size(); ++i)
      gtk_menu_shell_insert(GTK_MENU_SHELL(shell), items_.at(p.ids[i]).widget.get(), int(p.at + i));
  }

  for (uint64_t digest : changes.icons_gone) icons_.erase(digest);
  // A menu that pops up is measured ahead; a menu bar's submenu is measured as the user opens it (a
  // bar in each window of a page would otherwise cost that many times over).
  if (!bar_) {
    unmeasured_.insert(unmeasured_.end(), changes.added.begin(), changes.added.end());
    unmeasured_.insert(unmeasured_.end(), changes.changed.begin(), changes.changed.end());
  }
  return changes.left_out > 0;
}

GtkMenuView::Item GtkMenuView::make_item(int32_t id, const MenuEntry& e) {
  Item item;
  GtkWidget* w = nullptr;
  switch (e.kind) {
    case Kind::Separator: w = gtk_separator_menu_item_new(); break;
    case Kind::Check: w = gtk_check_menu_item_new(); break;
    default:
      // GtkImageMenuItem is deprecated, yet it is GTK 3's menu item that shows an icon.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      w = gtk_image_menu_item_new();
      G_GNUC_END_IGNORE_DEPRECATIONS
  }
  item.widget.reset(GTK_WIDGET(g_object_ref_sink(w)));
  g_object_set_qdata(G_OBJECT(w), id_quark(), GINT_TO_POINTER(id));
  if (e.kind == Kind::Submenu) {
    item.submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), item.submenu);
  } else if (e.kind != Kind::Separator) {
    item.activate_handler = g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
  }
  update_item(item, e);
  gtk_widget_show(w);
  return item;
}

void GtkMenuView::update_item(Item& item, const MenuEntry& e) {
  if (e.kind == Kind::Separator) return;
  GtkWidget* w = item.widget.get();
  gtk_menu_item_set_use_underline(GTK_MENU_ITEM(w), TRUE);
  gtk_menu_item_set_label(GTK_MENU_ITEM(w), mnemonic_label(e.text).c_str());
  gtk_widget_set_sensitive(w, e.enabled);
  if (e.kind == Kind::Check) {
    // Setting the state activates the item, which is no choice of the user's.
    g_signal_handler_block(w, item.activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.checked);
    g_signal_handler_unblock(w, item.activate_handler);
  }
  if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(w)); GTK_IS_ACCEL_LABEL(text)) {
    std::pair<guint, GdkModifierType> accel{0, GdkModifierType(0)};
    if (e.accelerator) {
      if (auto a = gtk_accelerator(*e.accelerator)) accel = *a;
    }
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), accel.first, accel.second);
  }
  if (e.kind != Kind::Check) {
    GdkPixbuf* icon = small_icon(e);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(w), icon ? gtk_image_new_from_pixbuf(icon) : nullptr);
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(w), icon != nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

GdkPixbuf* GtkMenuView::small_icon(const MenuEntry& e) {
  if (!e.icon) return nullptr;
  auto [it, fresh] = icons_.try_emplace(e.icon_digest);
  if (fresh) {
    if (auto full = pixbuf_from_rgba(*e.icon))
      it->second.reset(gdk_pixbuf_scale_simple(full->get(), 16, 16, GDK_INTERP_BILINEAR));
  }
  return it->second.get();
}

void GtkMenuView::on_activate(GtkMenuItem* item, gpointer data) {
  auto* view = static_cast<GtkMenuView*>(data);
  const int32_t id = GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(item), id_quark()));
  // GTK has toggled a check item as it was chosen: the next version of the menu is compared with
  // what it shows.
  if (GTK_IS_CHECK_MENU_ITEM(item))
    view->model_.shows_checked(id, gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
  const MenuEntry* e = view->model_.find(id);
  if (!e || !view->activate_) return;
  // The activation may end the view.
  const Activate activate = view->activate_;
  activate(e->uid);
}

}  // namespace qv::webshell::gtk
