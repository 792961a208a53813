/*
 * Keeps the images, menus, menu items and tray icons that pages make, and renders menus for window
 * menu bars and tray icons. A ResourceTable gives each object an id that belongs to one owning web
 * view. A shared PageHoldings per owner counts what the page holds: each object's Holding adds its
 * share when begun and takes it back when the object is destroyed. Edits go through change, which
 * applies the edit, recounts, re-shows everything that shows the object, and restores the object
 * if anything refuses. When a page's document goes, release_owner drops its ids, tray icons,
 * counts and menu bars.
 */
#include "platform/webshell/page_objects.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/images.h"
#include "platform/webshell/page_limits.h"

#include <functional>
#include <set>

namespace qv::webshell {

namespace {

std::string rid_text(uint64_t rid) { return "resource id " + std::to_string(rid); }

// The address of the held object, whatever its kind. The table keys on it so that the same object
// always gets the same id.
const void* address_of(const PageObject& object) {
  return std::visit([](const auto& p) -> const void* { return p.get(); }, object);
}

// Whole mebibytes, rounded down: 128 << 20 gives "128 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What a menu shows, its submenus unfolded: a submenu placed twice shows twice. Each submenu is
// measured once (`measured`), and entries are counted no further than `limit` + 1.
struct MenuShape {
  size_t entries = 0;
  size_t levels = 1;  // the menu itself, and one more for each level of submenus
};
// Counts each child as one entry and, for a child that holds entries, adds the entries it shows;
// levels is one more than its deepest submenu. The memo is keyed by address, so a submenu placed
// twice is measured once but counted at both places. Example: items A and B plus a submenu S of
// two items give 2 + (1 + 2) = 5 entries and 2 levels.
MenuShape shape_of(const PageMenuEntry& menu, size_t limit, std::map<const PageMenuEntry*, MenuShape>& measured) {
  if (auto it = measured.find(&menu); it != measured.end()) return it->second;
  MenuShape shape;
  for (const auto& child : menu.children) {
    shape.entries += 1;
    if (child->holds_entries()) {
      const MenuShape inner = shape_of(*child, limit, measured);
      shape.entries += inner.entries;
      shape.levels = std::max(shape.levels, inner.levels + 1);
    }
    if (shape.entries > limit) break;
  }
  // Counting stops past `limit`, and the result is capped at limit + 1, which is all the caller
  // needs in order to refuse; a memoised shape never reports more.
  shape.entries = std::min(shape.entries, limit + 1);
  measured[&menu] = shape;
  return shape;
}

// What a predefined item does when activated, in the window whose menu it is.
void run_predefined(CommandContext& context, const std::string& what, const std::string& label) {
  // quit ends the program whichever window asked. Every other predefined item acts on window
  // `label`, and only while that window exists.
  if (what == "quit") {
    context.exit_app(0);
    return;
  }
  if (label.empty() || !context.has_window(label)) return;
  if (what == "close_window") {
    (void)context.request_close(label);
  } else if (what == "minimize") {
    (void)context.minimize(label);
  } else if (what == "maximize") {
    (void)context.toggle_maximize(label);
  } else if (what == "hide") {
    (void)context.hide(label);
  } else {
    // The editing items act on the page's focused element, as its own shortcuts would.
    static const std::map<std::string, std::string, std::less<>> kEditing = {
        {"copy", "copy"}, {"cut", "cut"},  {"paste", "paste"}, {"select_all", "selectAll"},
        {"undo", "undo"}, {"redo", "redo"}};
    // Any other predefined name does nothing here. A known one runs in that window's page:
    // select_all runs document.execCommand("selectAll").
    if (auto it = kEditing.find(what); it != kEditing.end()) {
      (void)context.eval_script(label, "document.execCommand(\"" + it->second + "\")");
    }
  }
}

// Applies `edit` to `object` and shows the object with `show`. When that is refused, the object
// gets back what it had and is shown again, so that whatever `show` did before the refusal is
// undone too (a menu shown in several places may have changed in some of them).
template <class T>
[[nodiscard]] Result<> edit_shown(T& object, const std::function<void(T&)>& edit,
                                  const std::function<Result<>()>& show) {
  // The whole object is copied before the edit, so that a refusal can put it back as it was.
  const T before = object;
  edit(object);
  auto shown = show();
  if (!shown) {
    // The caller gets the first refusal; the result of the restoring show is dropped.
    object = before;
    (void)show();  // what was shown before: it was shown then
  }
  return shown;
}

}  // namespace

// Searches depth first for `other`, counting the entry itself. `walked` keeps any entry from being
// searched twice, so a submenu placed in several menus, or an entry that reaches itself, ends the
// walk instead of looping.
bool PageMenuEntry::contains(const PageMenuEntry* other) const {
  std::set<const PageMenuEntry*> walked;
  std::function<bool(const PageMenuEntry&)> walk = [&](const PageMenuEntry& entry) {
    if (&entry == other) return true;
    if (!walked.insert(&entry).second) return false;
    for (const auto& child : entry.children) {
      if (walk(*child)) return true;
    }
    return false;
  };
  return walk(*this);
}

// ---------------------------------------------------------------------------------------
// Holdings

PageHoldings& PageHoldings::operator+=(const PageHoldings& more) {
  tray_icons += more.tray_icons;
  images += more.images;
  image_bytes += more.image_bytes;
  menu_entries += more.menu_entries;
  return *this;
}

PageHoldings& PageHoldings::operator-=(const PageHoldings& less) {
  tray_icons -= less.tray_icons;
  images -= less.images;
  image_bytes -= less.image_bytes;
  menu_entries -= less.menu_entries;
  return *this;
}

// When the object dies, its share goes back to the page. The counts are shared, so they are still
// there after PageObjects forgets the page.
Holding::~Holding() {
  if (page_) *page_ -= share_;
}

// Takes the share off any page held before and adds it to `page`, so calling begin twice never
// counts an object twice.
void Holding::begin(std::shared_ptr<PageHoldings> page, const PageHoldings& share) {
  if (page_) *page_ -= share_;
  page_ = std::move(page);
  share_ = share;
  *page_ += share_;
}

// Replaces the share in place. Example: a page that counts 5 entries, with an object whose share
// goes from 3 to 4, ends at 6. Without a page, only the share is stored.
void Holding::set(const PageHoldings& share) {
  if (page_) {
    *page_ -= share_;
    *page_ += share;
  }
  share_ = share;
}

std::string limit_reached(std::string_view what) { return "page limit reached: " + std::string(what); }

// Refuses a tray menu whose entry count or submenu depth is past the tray limits. Both are checked
// on the rendered nodes, which are far tighter than render's own limits.
Result<> check_tray_menu(size_t entries, size_t depth) {
  using namespace limits;
  if (entries > kTrayMenuEntries)
    return std::unexpected("the tray menu has " + std::to_string(entries) + " entries, at most " +
                           std::to_string(kTrayMenuEntries));
  if (depth > kTrayMenuDepth)
    return std::unexpected("the tray menu nests submenus " + std::to_string(depth) + " deep, at most " +
                           std::to_string(kTrayMenuDepth));
  return {};
}

Result<> check_tray_menu(const PageMenu& menu) {
  size_t deepest = 0;
  // Counts every node at every level, a submenu as one node plus its children, and records the
  // deepest level reached, the top being depth 0. Example: two items and a submenu of three give 6
  // entries at depth 1.
  auto count = [&deepest](auto& self, const PageMenu& nodes, size_t depth) -> size_t {
    deepest = std::max(deepest, depth);
    size_t n = nodes.size();
    for (const auto& node : nodes) {
      if (node.kind == PageMenuNode::Kind::Submenu) n += self(self, node.children, depth + 1);
    }
    return n;
  };
  const size_t entries = count(count, menu, 0);
  return check_tray_menu(entries, deepest);
}

// Only a menu entry of kind Menu answers as a menu. Any other entry kind, a submenu entry
// included, answers as a menu item.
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

uint64_t ResourceTable::id_for(const std::string& owner, const PageObject& object) {
  // Asking again for an object already in the table gives its existing id, and the first owner
  // stays its owner. Ids only count up from next_, so a released id is not handed out again while
  // this table lives.
  if (auto known = ids_.find(address_of(object)); known != ids_.end()) return known->second;
  const uint64_t rid = next_++;
  ids_[address_of(object)] = rid;
  entries_.emplace(rid, Entry{owner, object});
  return rid;
}

// Tells apart an id never handed out (0, or next_ and above) from one that was released, and
// refuses another web view's object. Example: with next_ at 5, id 7 is invalid and a missing id 3
// has been released.
Result<const PageObject*> ResourceTable::lookup(uint64_t rid, const std::string& owner) const {
  auto it = entries_.find(rid);
  if (it == entries_.end()) {
    if (rid == 0 || rid >= next_) return std::unexpected(rid_text(rid) + " is invalid");
    return std::unexpected(rid_text(rid) + " has been released");
  }
  if (it->second.owner != owner) return std::unexpected(rid_text(rid) + " belongs to another web view");
  return &it->second.object;
}

// Besides lookup's refusals, refuses an object of another kind, as in "resource id 3 is a menu,
// not an image".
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

// Removes the id and the address key together, so a later id_for of the same object gives it a new
// id. The returned variant still shares the object.
Result<PageObject> ResourceTable::take(uint64_t rid, const std::string& owner) {
  auto found = lookup(rid, owner);
  if (!found) return std::unexpected(found.error());
  PageObject object = **found;
  entries_.erase(rid);
  ids_.erase(address_of(object));
  return object;
}

// Erases through the iterator that erase returns; entries of other owners stay.
std::vector<PageObject> ResourceTable::take_all(const std::string& owner) {
  std::vector<PageObject> out;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner == owner) {
      ids_.erase(address_of(it->second.object));
      out.push_back(std::move(it->second.object));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// What pages hold

std::shared_ptr<PageHoldings> PageObjects::page(const std::string& owner) {
  // Makes the owner's counts on first use. Every Holding begun for this owner shares the same
  // pointer.
  auto& held = pages_[owner];
  if (!held) held = std::make_shared<PageHoldings>();
  return held;
}

// A copy of the counts; an owner that has made nothing reads as all zeros.
PageHoldings PageObjects::holdings(const std::string& owner) const {
  auto it = pages_.find(owner);
  return it == pages_.end() ? PageHoldings{} : *it->second;
}

// Checks only the kinds that `more` adds, each one as held + more against its limit. Example: with
// 16 tray icons held, a 17th is refused while an image may still have room.
Result<> PageObjects::room_for(const std::string& owner, const PageHoldings& more) const {
  using namespace limits;
  const PageHoldings held = holdings(owner);
  auto refused = [](const std::string& what) { return std::unexpected(limit_reached(what)); };
  if (more.tray_icons && held.tray_icons + more.tray_icons > kTrayIconsPerPage) {
    return refused("at most " + std::to_string(kTrayIconsPerPage) + " tray icons per page");
  }
  if (more.images && held.images + more.images > kImagesPerPage) {
    return refused("at most " + std::to_string(kImagesPerPage) + " images per page");
  }
  if (more.image_bytes && held.image_bytes + more.image_bytes > kImageBytesPerPage) {
    return refused("at most " + mib(kImageBytesPerPage) + " of image pixels per page (the image needs " +
                   std::to_string(more.image_bytes) + " bytes, " + std::to_string(held.image_bytes) + " are held)");
  }
  if (more.menu_entries && held.menu_entries + more.menu_entries > kMenuEntriesPerPage) {
    return refused("at most " + std::to_string(kMenuEntriesPerPage) +
                   " menu entries per page (menus and items, and each place of an item in a menu)");
  }
  return {};
}

Result<std::shared_ptr<PageImage>> PageObjects::new_image(const std::string& owner, RgbaImage image) {
  const PageHoldings share{.images = 1, .image_bytes = image_holding_bytes(image.width, image.height)};
  // Checked before the shared copies are made, so a refused image allocates nothing more.
  if (auto room = room_for(owner, share); !room) return std::unexpected(room.error());
  auto made = std::make_shared<PageImage>();
  made->image = std::make_shared<const RgbaImage>(std::move(image));
  made->shown = icon_copy(made->image);
  // Counted only once the object exists; from here, destroying it gives the share back.
  made->holding.begin(page(owner), share);
  return made;
}

Result<std::shared_ptr<PageTray>> PageObjects::new_tray(const std::string& owner) {
  const PageHoldings share{.tray_icons = 1};
  if (auto room = room_for(owner, share); !room) return std::unexpected(room.error());
  auto tray = std::make_shared<PageTray>();
  tray->owner = owner;
  tray->holding.begin(page(owner), share);
  return tray;
}

Result<std::shared_ptr<PageMenuEntry>> PageObjects::new_entry(PageMenuEntry::Kind kind, const std::string& owner) {
  const PageHoldings share{.menu_entries = 1};
  if (auto room = room_for(owner, share); !room) return std::unexpected(room.error());
  auto entry = std::make_shared<PageMenuEntry>();
  entry->kind = kind;
  // The uid is what activate looks an entry up by. next_uid_ only counts up, and clear does not
  // reset it, so an old uid never reaches a newer entry.
  entry->uid = next_uid_++;
  entry->owner = owner;
  entry->holding.begin(page(owner), share);
  // Forget entries that are gone, so a long session of navigations leaves nothing behind.
  std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
  entries_[entry->uid] = entry;
  return entry;
}

// An entry's share is itself plus one for each child place: a menu of 3 items holds 4. Only growth
// is checked against the page's room. Example: held 4, now 6, needs room for 2 more; shrinking
// just gives the difference back.
Result<> PageObjects::hold_children(PageMenuEntry& entry) {
  const size_t held = entry.holding.share().menu_entries;
  const size_t now = 1 + entry.children.size();
  if (now > held) {
    if (auto room = room_for(entry.owner, PageHoldings{.menu_entries = now - held}); !room) return room;
  }
  entry.holding.set(PageHoldings{.menu_entries = now});
  return {};
}

// ---------------------------------------------------------------------------------------
// Menus

Result<PageMenu> PageObjects::render(const PageMenuEntry& menu) const {
  using namespace limits;
  std::map<const PageMenuEntry*, MenuShape> measured;
  // Measured before anything is built: the menu is rendered only if it unfolds to at most
  // kMenuEntriesPerPage entries within kMenuLevels levels.
  const MenuShape shape = shape_of(menu, kMenuEntriesPerPage, measured);
  if (shape.entries > kMenuEntriesPerPage) {
    return std::unexpected(limit_reached("a menu shows at most " + std::to_string(kMenuEntriesPerPage) +
                                         " entries (its submenus unfolded)"));
  }
  if (shape.levels > kMenuLevels) {
    return std::unexpected(
        limit_reached("a menu shows at most " + std::to_string(kMenuLevels) + " levels of submenus"));
  }
  return render_unchecked(menu);
}

// Builds one node per child and unfolds submenus recursively, so a submenu placed twice is built
// twice. Nothing here stops a large menu, so it needs a checked menu. A Predefined child becomes a
// Separator only when its name is "separator".
PageMenu PageObjects::render_unchecked(const PageMenuEntry& menu) const {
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
        node.children = render_unchecked(*child);
        break;
      case PageMenuEntry::Kind::Predefined:
        if (child->predefined == "separator") node.kind = PageMenuNode::Kind::Separator;
        break;
      default: break;
    }
    // The node carries the icon's shown copy, not the full image.
    if (child->icon) node.icon = child->icon->shown;
    out.push_back(std::move(node));
  }
  return out;
}

// The show step first recounts the entry's child places, so an edit that adds children past the
// page limit is refused and rolled back before any menu bar is set.
Result<> PageObjects::change(CommandContext& context, const std::shared_ptr<PageMenuEntry>& entry,
                             const std::function<void(PageMenuEntry&)>& edit) {
  return edit_shown(*entry, edit, [&]() -> Result<> {
    // Its places count against the page's limit before anything shows them.
    if (auto held = hold_children(*entry); !held) return held;
    return refresh(context, *entry);
  });
}

Result<> PageObjects::change(CommandContext& context, const std::shared_ptr<PageTray>& tray,
                             const std::function<void(PageTray&)>& edit) {
  // A tray edit is shown through show_tray, which renders its menu and checks it; on a refusal the
  // tray is restored and shown again.
  return edit_shown(*tray, edit, [&] { return show_tray(context, tray); });
}

// Reports the first failure but carries on, so every other window and tray that shows the change
// still gets it.
Result<> PageObjects::refresh(CommandContext& context, const PageMenuEntry& changed) {
  Result<> first;
  auto keep = [&](Result<> r) {
    if (!r && first) first = std::move(r);
  };
  // Each menu that holds the change is rendered once, however many windows and icons show it (and
  // handed to each as it is, never copied: a menu may have thousands of entries).
  std::map<const PageMenuEntry*, Result<std::optional<PageMenu>>> rendered;
  // Errors are cached too, so a menu past the limits is rendered and refused once, however many
  // places show it.
  auto render_once = [&](const PageMenuEntry& menu) -> const Result<std::optional<PageMenu>>& {
    auto it = rendered.find(&menu);
    if (it == rendered.end()) {
      auto shown = render(menu);
      it = rendered
               .emplace(&menu, shown ? Result<std::optional<PageMenu>>(std::move(*shown))
                                     : Result<std::optional<PageMenu>>(std::unexpected(shown.error())))
               .first;
    }
    return it->second;
  };
  for (const auto& label : context.window_labels()) {
    auto own = window_menus_.find(label);
    // A window without a menu bar of its own shows the application menu, if there is one. Only
    // windows whose menu holds the changed entry are set again.
    const auto& menu = own != window_menus_.end() ? own->second : app_menu_;
    if (!menu || !menu->contains(&changed)) continue;
    const auto& shown = render_once(*menu);
    keep(shown ? context.set_window_menu(label, *shown) : Result<>(std::unexpected(shown.error())));
  }
  for (const auto& [id, tray] : trays_) {
    if (!tray->menu || !tray->menu->contains(&changed)) continue;
    const auto& shown = render_once(*tray->menu);
    // Trays get the menu already rendered, and show_tray still checks it against the tray limits.
    keep(shown ? show_tray(context, tray, &**shown) : Result<>(std::unexpected(shown.error())));
  }
  return first;
}

// Renders and checks once, before any window is touched. With a label, only that window's bar is
// set and recorded as its own. Without one, each window lacking its own bar gets the menu, and it
// becomes the menu new windows get.
Result<> PageObjects::install_menu(CommandContext& context, const std::optional<std::string>& label,
                                   std::shared_ptr<PageMenuEntry> menu) {
  auto rendered = render(*menu);
  if (!rendered) return std::unexpected(rendered.error());
  // Handed to each window as it is, not copied for each.
  const std::optional<PageMenu> shown(std::move(*rendered));
  if (label) {
    if (auto done = context.set_window_menu(*label, shown); !done) return done;
    window_menus_[*label] = std::move(menu);
    return {};
  }
  for (const auto& each : context.window_labels()) {
    if (window_menus_.contains(each)) continue;  // a window's own menu bar stays
    // A window refusing returns at once: the windows set before it show the new menu, and
    // app_menu_ stays as it was.
    if (auto done = context.set_window_menu(each, shown); !done) return done;
  }
  app_menu_ = std::move(menu);
  return {};
}

std::optional<PageMenu> PageObjects::menu_for_new_window() const {
  // Without an application menu this gives nullopt, which release_owner also passes to take a
  // window's bar away.
  if (!app_menu_) return std::nullopt;
  // Checked when installed, and every edit of it since.
  return render_unchecked(*app_menu_);
}

// ---------------------------------------------------------------------------------------
// Tray icons

std::shared_ptr<PageTray> PageObjects::tray(const std::string& id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

Result<> PageObjects::show_tray(CommandContext& context, const std::shared_ptr<PageTray>& tray) {
  // With no menu, nullptr shows the tray without one; otherwise render checks the menu against the
  // page's menu limits first.
  if (!tray->menu) return show_tray(context, tray, nullptr);
  auto menu = render(*tray->menu);
  if (!menu) return std::unexpected(menu.error());
  return show_tray(context, tray, &*menu);
}

// Records the tray in trays_ only after the backend accepts it, so a tray that was never shown is
// not listed and drop_tray removes nothing for it.
Result<> PageObjects::show_tray(CommandContext& context, const std::shared_ptr<PageTray>& tray, const PageMenu* menu) {
  PageTraySpec spec;
  if (tray->icon) spec.icon = *tray->icon->shown;
  spec.tooltip = tray->tooltip;
  spec.title = tray->title;
  if (menu) {
    if (auto fits = check_tray_menu(*menu); !fits) return fits;
    spec.menu = *menu;
  }
  spec.menu_on_left_click = tray->menu_on_left_click;
  spec.visible = tray->visible;
  if (auto done = context.set_page_tray(tray->id, spec); !done) return done;
  trays_[tray->id] = tray;
  return {};
}

void PageObjects::drop_tray(CommandContext& context, const PageTray& tray) {
  // The backend's icon is removed only when the tray was listed, so dropping a tray twice, or one
  // never shown, calls nothing.
  if (trays_.erase(tray.id)) (void)context.remove_page_tray(tray.id);
}

void PageObjects::released(CommandContext& context, const PageObject& object) {
  // Only tray icons need the backend told; objects of other kinds need nothing here.
  if (auto* tray = std::get_if<std::shared_ptr<PageTray>>(&object)) drop_tray(context, **tray);
}

void PageObjects::release_owner(CommandContext& context, const std::string& owner) {
  // Each of the owner's objects leaves the table, and its tray icons also leave the backend.
  for (const auto& object : table_.take_all(owner)) released(context, object);
  // The next document counts afresh (what this one made is gone by the end of this call).
  pages_.erase(owner);
  // Its menu bars go too: nobody is left to hear their items.
  std::vector<std::string> bare;
  // The owner's own menu bars are removed, and their windows are remembered so they can be set
  // back to the application menu.
  for (auto it = window_menus_.begin(); it != window_menus_.end();) {
    if (it->second->owner == owner) {
      bare.push_back(it->first);
      it = window_menus_.erase(it);
    } else {
      ++it;
    }
  }
  // When the application menu was this owner's, every window without a bar of its own loses it
  // too.
  if (app_menu_ && app_menu_->owner == owner) {
    app_menu_.reset();
    for (const auto& label : context.window_labels()) {
      if (!window_menus_.contains(label)) bare.push_back(label);
    }
  }
  for (const auto& label : bare) {
    // Each window gets what application menu is left, or none; a label whose window has closed is
    // skipped.
    if (context.has_window(label)) (void)context.set_window_menu(label, menu_for_new_window());
  }
}

void PageObjects::activate(CommandContext& context, uint64_t uid, const std::string& label) {
  auto it = entries_.find(uid);
  auto entry = it == entries_.end() ? nullptr : it->second.lock();
  // A uid whose entry is gone, or a disabled entry, does nothing.
  if (!entry || !entry->enabled) return;
  // A check item flips its state before anyone hears of the activation.
  if (entry->kind == PageMenuEntry::Kind::Check) entry->checked = !entry->checked;
  const std::string id = entry->id;
  Json payload = Json::object();
  payload["id"] = id;
  (void)context.emit_event(kMenuEvent, payload, &entry->owner);
  // The program's menu handlers hear every item of the application.
  context.on_menu_event(MenuEvent{id});
  // The owning page gets kMenuEvent with the item's id, and the program's handlers get the event
  // whatever page owns the item. A predefined item then also runs its action in window `label`.
  if (entry->kind == PageMenuEntry::Kind::Predefined) run_predefined(context, entry->predefined, label);
}

void PageObjects::clear() {
  // Drops every table and list without telling the backend. A new ResourceTable starts its ids
  // afresh, while next_uid_ keeps counting.
  table_ = ResourceTable();
  entries_.clear();
  window_menus_.clear();
  app_menu_.reset();
  trays_.clear();
  pages_.clear();
}

}  // namespace qv::webshell
