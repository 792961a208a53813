#include "platform/webshell/page_objects.h"

#include "platform/webshell/shell_core.h"

namespace qv::webshell {

namespace {

std::string rid_text(uint64_t rid) { return "resource id " + std::to_string(rid); }

// What a predefined item does when activated, in the window whose menu it is.
void run_predefined(ShellCore& core, const std::string& what, const std::string& label) {
  if (what == "quit") {
    core.exit_app(0);
    return;
  }
  if (label.empty() || !core.has_window(label)) return;
  const Window window(core.shared_from_this(), label);
  if (what == "close_window") {
    (void)window.close();
  } else if (what == "minimize") {
    (void)window.minimize();
  } else if (what == "maximize") {
    (void)window.toggle_maximize();
  } else if (what == "hide") {
    (void)window.hide();
  } else {
    // The editing items act on the page's focused element, as its own shortcuts would.
    static const std::map<std::string, std::string, std::less<>> kEditing = {
        {"copy", "copy"}, {"cut", "cut"},  {"paste", "paste"}, {"select_all", "selectAll"},
        {"undo", "undo"}, {"redo", "redo"}};
    if (auto it = kEditing.find(what); it != kEditing.end()) {
      (void)window.eval_script("document.execCommand(\"" + it->second + "\")");
    }
  }
}

}  // namespace

bool PageMenuEntry::contains(const PageMenuEntry* other) const {
  if (this == other) return true;
  for (const auto& child : children) {
    if (child->contains(other)) return true;
  }
  return false;
}

ResourceKind kind_of(const PageObject& object) {
  if (std::holds_alternative<std::shared_ptr<PageImage>>(object)) return ResourceKind::Image;
  if (std::holds_alternative<std::shared_ptr<PageTray>>(object)) return ResourceKind::TrayIcon;
  return std::get<std::shared_ptr<PageMenuEntry>>(object)->kind == PageMenuEntry::Kind::Menu ? ResourceKind::Menu
                                                                                             : ResourceKind::MenuItem;
}

std::string_view kind_name(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Image: return "an image";
    case ResourceKind::Menu: return "a menu";
    case ResourceKind::MenuItem: return "a menu item";
    case ResourceKind::TrayIcon: return "a tray icon";
  }
  return "";
}

// ---------------------------------------------------------------------------------------
// The table

uint64_t ResourceTable::add(const std::string& owner, PageObject object) {
  const uint64_t rid = next_++;
  entries_.emplace(rid, Entry{owner, std::move(object)});
  return rid;
}

uint64_t ResourceTable::id_for(const std::string& owner, const PageObject& object) {
  for (const auto& [rid, entry] : entries_) {
    if (entry.owner == owner && entry.object == object) return rid;
  }
  return add(owner, object);
}

Result<const PageObject*> ResourceTable::lookup(uint64_t rid, const std::string& owner) const {
  auto it = entries_.find(rid);
  if (it == entries_.end()) {
    if (rid == 0 || rid >= next_) return std::unexpected(rid_text(rid) + " is invalid");
    return std::unexpected(rid_text(rid) + " has been released");
  }
  if (it->second.owner != owner) return std::unexpected(rid_text(rid) + " belongs to another web view");
  return &it->second.object;
}

Result<PageObject> ResourceTable::find(uint64_t rid, const std::string& owner, ResourceKind kind) const {
  auto found = lookup(rid, owner);
  if (!found) return std::unexpected(found.error());
  const ResourceKind is = kind_of(**found);
  if (is != kind) {
    return std::unexpected(rid_text(rid) + " is " + std::string(kind_name(is)) + ", not " +
                           std::string(kind_name(kind)));
  }
  return **found;
}

Result<PageObject> ResourceTable::take(uint64_t rid, const std::string& owner) {
  auto found = lookup(rid, owner);
  if (!found) return std::unexpected(found.error());
  PageObject object = **found;
  entries_.erase(rid);
  return object;
}

std::vector<PageObject> ResourceTable::take_all(const std::string& owner) {
  std::vector<PageObject> out;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner == owner) {
      out.push_back(std::move(it->second.object));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Menus

std::shared_ptr<PageMenuEntry> PageObjects::new_entry(PageMenuEntry::Kind kind, std::string owner) {
  auto entry = std::make_shared<PageMenuEntry>();
  entry->kind = kind;
  entry->uid = next_uid_++;
  entry->owner = std::move(owner);
  // Forget entries that are gone, so a long session of navigations leaves nothing behind.
  std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
  entries_[entry->uid] = entry;
  return entry;
}

PageMenu PageObjects::render(const PageMenuEntry& menu) const {
  PageMenu out;
  for (const auto& child : menu.children) {
    PageMenuNode node;
    node.uid = child->uid;
    node.text = child->text;
    node.enabled = child->enabled;
    node.checked = child->checked;
    node.accelerator = child->accelerator;
    switch (child->kind) {
      case PageMenuEntry::Kind::Check: node.kind = PageMenuNode::Kind::Check; break;
      case PageMenuEntry::Kind::Submenu:
        node.kind = PageMenuNode::Kind::Submenu;
        node.children = render(*child);
        break;
      case PageMenuEntry::Kind::Predefined:
        if (child->predefined == "separator") node.kind = PageMenuNode::Kind::Separator;
        break;
      default: break;
    }
    if (child->icon) node.icon = child->icon->image;
    out.push_back(std::move(node));
  }
  return out;
}

Result<> PageObjects::refresh(ShellCore& core, const PageMenuEntry& changed) {
  Result<> first;
  auto keep = [&](Result<> r) {
    if (!r && first) first = std::move(r);
  };
  for (const auto& label : core.window_labels()) {
    auto own = window_menus_.find(label);
    const auto& menu = own != window_menus_.end() ? own->second : app_menu_;
    if (menu && menu->contains(&changed)) keep(core.backend().set_window_menu(label, render(*menu)));
  }
  for (const auto& [id, tray] : trays_) {
    if (tray->menu && tray->menu->contains(&changed)) keep(show_tray(core, tray));
  }
  return first;
}

Result<> PageObjects::install_menu(ShellCore& core, const std::optional<std::string>& label,
                                   std::shared_ptr<PageMenuEntry> menu) {
  const PageMenu shown = render(*menu);
  if (label) {
    if (auto done = core.backend().set_window_menu(*label, shown); !done) return done;
    window_menus_[*label] = std::move(menu);
    return {};
  }
  for (const auto& each : core.window_labels()) {
    if (window_menus_.contains(each)) continue;  // a window's own menu bar stays
    if (auto done = core.backend().set_window_menu(each, shown); !done) return done;
  }
  app_menu_ = std::move(menu);
  return {};
}

std::optional<PageMenu> PageObjects::menu_for_new_window() const {
  if (!app_menu_) return std::nullopt;
  return render(*app_menu_);
}

// ---------------------------------------------------------------------------------------
// Tray icons

std::shared_ptr<PageTray> PageObjects::tray(const std::string& id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

Result<> PageObjects::show_tray(ShellCore& core, const std::shared_ptr<PageTray>& tray) {
  PageTraySpec spec;
  if (tray->icon) spec.icon = tray->icon->image;
  spec.tooltip = tray->tooltip;
  spec.title = tray->title;
  if (tray->menu) spec.menu = render(*tray->menu);
  spec.menu_on_left_click = tray->menu_on_left_click;
  spec.visible = tray->visible;
  if (auto done = core.backend().set_page_tray(tray->id, spec); !done) return done;
  trays_[tray->id] = tray;
  return {};
}

void PageObjects::drop_tray(ShellCore& core, const PageTray& tray) {
  if (trays_.erase(tray.id)) (void)core.backend().remove_page_tray(tray.id);
}

void PageObjects::released(ShellCore& core, const PageObject& object) {
  if (auto* tray = std::get_if<std::shared_ptr<PageTray>>(&object)) drop_tray(core, **tray);
}

void PageObjects::release_owner(ShellCore& core, const std::string& owner) {
  for (const auto& object : table_.take_all(owner)) released(core, object);
  // Its menu bars go too: nobody is left to hear their items.
  std::vector<std::string> bare;
  for (auto it = window_menus_.begin(); it != window_menus_.end();) {
    if (it->second->owner == owner) {
      bare.push_back(it->first);
      it = window_menus_.erase(it);
    } else {
      ++it;
    }
  }
  if (app_menu_ && app_menu_->owner == owner) {
    app_menu_.reset();
    for (const auto& label : core.window_labels()) {
      if (!window_menus_.contains(label)) bare.push_back(label);
    }
  }
  for (const auto& label : bare) {
    if (core.has_window(label)) (void)core.backend().set_window_menu(label, menu_for_new_window());
  }
}

void PageObjects::activate(ShellCore& core, uint64_t uid, const std::string& label) {
  auto it = entries_.find(uid);
  auto entry = it == entries_.end() ? nullptr : it->second.lock();
  if (!entry || !entry->enabled) return;
  if (entry->kind == PageMenuEntry::Kind::Check) entry->checked = !entry->checked;
  const std::string id = entry->id;
  Json payload = Json::object();
  payload["id"] = id;
  (void)core.emit_event(kMenuEvent, payload, &entry->owner);
  // The program's menu handlers hear every item of the application.
  core.on_menu_event(MenuEvent{id});
  if (entry->kind == PageMenuEntry::Kind::Predefined) run_predefined(core, entry->predefined, label);
}

void PageObjects::clear() {
  table_ = ResourceTable();
  entries_.clear();
  window_menus_.clear();
  app_menu_.reset();
  trays_.clear();
}

}  // namespace qv::webshell
