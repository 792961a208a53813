/*
 * Native menus that pages build, show and install. "new" and "create_default" make entries through
 * PageObjects under the calling webview's label and answer with a record of rid, id and kind. The
 * other commands find entries again by resource id, looking only at that webview's resources.
 * Every edit to a made entry goes through PageObjects::change, and popup and the install commands
 * hand the entry tree to the context. Entries must exist before another entry can hold them, since
 * "items" and "options.items" name them by resource id.
 */
#include "platform/webshell/commands/menu_commands.h"

#include "platform/webshell/accelerator.h"
#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"

#include <map>
#include <set>

namespace qv::webshell::commands::menu {

namespace {

using Entry = PageMenuEntry;
using EntryPtr = std::shared_ptr<PageMenuEntry>;

// Maps the page's "kind" names to entry kinds. "item" names a normal entry. As a function-local
// static, the map is built on first use and shared by make and kind_text.
const std::map<std::string_view, Entry::Kind>& kinds() {
  static const std::map<std::string_view, Entry::Kind> kKinds = {
      {"menu", Entry::Kind::Menu}, {"item", Entry::Kind::Normal},           {"check", Entry::Kind::Check},
      {"icon", Entry::Kind::Icon}, {"predefined", Entry::Kind::Predefined}, {"submenu", Entry::Kind::Submenu}};
  return kKinds;
}

// Reverse lookup by a linear scan of the same map. Each kind appears once, so the first match is
// its only name. A kind missing from the map gives "".
std::string_view kind_text(Entry::Kind kind) {
  for (const auto& [name, k] : kinds()) {
    if (k == kind) return name;
  }
  return "";
}

// Predefined items and their default texts.
const std::map<std::string, std::string, std::less<>>& predefined_items() {
  // The key is the name a page passes as "item", and the value is the text used when no "text" is
  // given. "separator" maps to "", so a separator gets no text. std::less<> lets find take the
  // argument string directly.
  static const std::map<std::string, std::string, std::less<>> kItems = {{"separator", ""},
                                                                         {"copy", "Copy"},
                                                                         {"cut", "Cut"},
                                                                         {"paste", "Paste"},
                                                                         {"select_all", "Select All"},
                                                                         {"undo", "Undo"},
                                                                         {"redo", "Redo"},
                                                                         {"minimize", "Minimize"},
                                                                         {"maximize", "Maximize"},
                                                                         {"hide", "Hide"},
                                                                         {"close_window", "Close Window"},
                                                                         {"quit", "Quit"},
                                                                         {"about", "About"}};
  return kItems;
}

// What a page sees of an entry. "rid" is the table's id for the entry under this webview's label,
// "id" is the string id from "new" or the made-up default, and "kind" is the name from kind_text.
Json record(CommandContext& context, const PageInvocation& call, const EntryPtr& entry) {
  Json j = Json::object();
  j["rid"] = context.page_objects().table().id_for(call.webview_label(), entry);
  j["id"] = entry->id;
  j["kind"] = kind_text(entry->kind);
  return j;
}

// A menu, or a submenu (which holds entries like a menu).
[[nodiscard]] Result<EntryPtr> container_arg(CommandContext& context, const PageInvocation& call,
                                             std::string_view key) {
  // Tries a menu first. An item is accepted only when it is a submenu.
  auto menu = resource_of<Entry>(context, call, key, ResourceKind::Menu);
  if (menu) return menu;
  auto item = resource_of<Entry>(context, call, key, ResourceKind::MenuItem);
  if (item && (*item)->kind == Entry::Kind::Submenu) return item;
  // Any failure reports the menu lookup's error, so a rid naming a plain item gets the menu error,
  // not the item one.
  return std::unexpected(menu.error());
}

[[nodiscard]] Result<EntryPtr> item_arg(CommandContext& context, const PageInvocation& call, std::string_view key) {
  return resource_of<Entry>(context, call, key, ResourceKind::MenuItem);
}

// The items to add: one resource id or an array of them; none may come to contain `into`.
[[nodiscard]] Result<std::vector<EntryPtr>> items_arg(CommandContext& context, const PageInvocation& call,
                                                      const Entry& into) {
  const Json& args = args_of(call);
  auto it = args.find("items");
  if (it == args.end())
    return std::unexpected("command " + call.command() +
                           ": argument \"items\" must be a resource id or an array of them");
  // A single id becomes a one-element array, so both forms go through the same loop.
  const Json list = it->is_array() ? *it : Json::array({*it});
  std::vector<EntryPtr> out;
  for (const Json& one : list) {
    // Negative and non-integer values are refused before get<uint64_t>, which would otherwise wrap
    // a negative number into a huge id.
    if (!one.is_number_integer() || one.get<int64_t>() < 0) {
      return std::unexpected("command " + call.command() +
                             ": argument \"items\" must be a resource id or an array of them");
    }
    // Only menu items of the calling webview are found. Another page's ids and top-level menus
    // fail here.
    auto item = context.page_objects().table().find(one.get<uint64_t>(), call.webview_label(), ResourceKind::MenuItem);
    if (!item) return std::unexpected(item.error());
    auto entry = std::get<EntryPtr>(*item);
    // Every item is checked before the caller changes anything, so one refused item means none of
    // the list is added.
    if (entry->contains(&into)) return std::unexpected(std::string("a menu cannot contain itself"));
    out.push_back(std::move(entry));
  }
  return out;
}

// The text is parsed only to check it. The caller stores the text as given, not the parsed form.
[[nodiscard]] Result<std::optional<std::string>> accelerator_arg(const PageInvocation& call) {
  auto text = optional_string_arg(call, "accelerator");
  if (!text) return std::unexpected(text.error());
  if (*text) {
    if (auto parsed = parse_accelerator(**text); !parsed) return std::unexpected(parsed.error());
  }
  // When no text is given, this is an empty optional, which set_accelerator stores as it is.
  return *text;
}

// "new": {kind, options: {id, text, enabled, checked, accelerator, icon, item, items}}.
[[nodiscard]] Result<EntryPtr> make_entry(CommandContext& context, const PageInvocation& call, Entry::Kind kind,
                                          const Json& options) {
  const std::string owner = call.webview_label();
  auto wrong = [&](std::string_view key, std::string_view what) {
    return std::unexpected("command new: option \"" + std::string(key) + "\" must be " + std::string(what));
  };
  // The entry is made before any option is read, so its uid is available for the default id.
  auto made = context.page_objects().new_entry(kind, owner);
  if (!made) return std::unexpected(made.error());
  const EntryPtr& entry = *made;
  // For every option, a JSON null counts the same as an absent key.
  if (auto v = options.find("id"); v != options.end() && !v->is_null()) {
    if (!v->is_string()) return wrong("id", "a string");
    entry->id = v->get<std::string>();
  } else {
    // With no "id", the id comes from the uid. For example, uid 7 gives "menu-7" for a menu and
    // "item-7" for every other kind, submenus included.
    entry->id = (kind == Entry::Kind::Menu ? "menu-" : "item-") + std::to_string(entry->uid);
  }
  if (auto v = options.find("text"); v != options.end() && !v->is_null()) {
    if (!v->is_string()) return wrong("text", "a string");
    entry->text = v->get<std::string>();
  }
  // Both flags go through one loop using pointers to the fields. Any kind may set "checked" here,
  // though is_checked and set_checked later accept only check items.
  for (auto [key, field] : {std::pair{"enabled", &entry->enabled}, std::pair{"checked", &entry->checked}}) {
    if (auto v = options.find(key); v != options.end() && !v->is_null()) {
      if (!v->is_boolean()) return wrong(key, "a boolean");
      *field = v->get<bool>();
    }
  }
  if (auto v = options.find("accelerator"); v != options.end() && !v->is_null()) {
    if (!v->is_string()) return wrong("accelerator", "a string");
    // The accelerator must parse before it is stored.
    if (auto parsed = parse_accelerator(v->get<std::string>()); !parsed) return std::unexpected(parsed.error());
    entry->accelerator = v->get<std::string>();
  }
  if (auto v = options.find("icon"); v != options.end() && !v->is_null()) {
    // The icon must be an image resource of this webview. Its kind is not checked against Icon
    // here.
    if (!v->is_number_integer() || v->get<int64_t>() < 0) return wrong("icon", "a resource id");
    auto image = context.page_objects().table().find(v->get<uint64_t>(), owner, ResourceKind::Image);
    if (!image) return std::unexpected(image.error());
    entry->icon = std::get<std::shared_ptr<PageImage>>(*image);
  }
  // A predefined entry needs "item". It takes its default text only when "text" left it empty. For
  // example, "copy" with no text becomes "Copy", and "separator" stays "".
  if (kind == Entry::Kind::Predefined) {
    auto v = options.find("item");
    if (v == options.end() || !v->is_string()) return wrong("item", "the name of a predefined item");
    auto known = predefined_items().find(v->get<std::string>());
    if (known == predefined_items().end()) {
      return std::unexpected("unknown predefined menu item \"" + v->get<std::string>() + "\"");
    }
    // The map's own key is stored, not the argument's copy.
    entry->predefined = known->first;
    if (entry->text.empty()) entry->text = known->second;
  }
  if (auto v = options.find("items"); v != options.end() && !v->is_null()) {
    // "items" is refused unless the entry holds entries.
    if (!entry->holds_entries()) return wrong("items", "absent for an item that is not a submenu");
    if (!v->is_array()) return wrong("items", "an array of resource ids");
    for (const Json& one : *v) {
      if (!one.is_number_integer() || one.get<int64_t>() < 0) return wrong("items", "an array of resource ids");
      // Each child is looked up among this webview's menu items, in the order given.
      auto item = context.page_objects().table().find(one.get<uint64_t>(), owner, ResourceKind::MenuItem);
      if (!item) return std::unexpected(item.error());
      entry->children.push_back(std::get<EntryPtr>(*item));
    }
    // All children are gathered first, so hold_children is asked once for the whole list. Its
    // refusal becomes the answer.
    if (auto held = context.page_objects().hold_children(*entry); !held) return std::unexpected(held.error());
  }
  return entry;
}

// A sensible default for a Linux client: the window's and the editing commands. Past the page's
// limit, what was made of it goes again with the refusal.
[[nodiscard]] Result<EntryPtr> default_menu(CommandContext& context, const std::string& owner) {
  // Builds a root menu of three submenus of predefined items: 2 + 7 + 2, so 11 predefined items
  // and 15 entries in all, each made through new_entry.
  PageObjects& objects = context.page_objects();
  // A menu or submenu of `children`, each made by `make`.
  auto container = [&](Entry::Kind kind, const char* text, const auto& children, const auto& make) -> Result<EntryPtr> {
    // A container is made before its children, so it takes a lower uid than they do. The first
    // failing child ends the build with that child's error.
    auto made = objects.new_entry(kind, owner);
    if (!made) return made;
    EntryPtr e = *made;
    e->text = text;
    e->id = (kind == Entry::Kind::Menu ? "menu-" : "item-") + std::to_string(e->uid);
    for (const auto& child : children) {
      auto c = make(child);
      if (!c) return c;
      e->children.push_back(*c);
    }
    // As in make_entry, the children are held together once they are all in place.
    if (auto held = objects.hold_children(*e); !held) return std::unexpected(held.error());
    return e;
  };
  auto item = [&](const char* what) -> Result<EntryPtr> {
    auto made = objects.new_entry(Entry::Kind::Predefined, owner);
    if (!made) return made;
    EntryPtr e = *made;
    e->predefined = what;
    // find is dereferenced without a check against end, so every name listed in `submenus` must be
    // a key of predefined_items.
    e->text = predefined_items().find(what)->second;
    e->id = "item-" + std::to_string(e->uid);
    return e;
  };
  using Submenu = std::pair<const char*, std::vector<const char*>>;
  // The "separator" entries are predefined items too, and each one is its own entry.
  const std::vector<Submenu> submenus = {{"File", {"close_window", "separator", "quit"}},
                                         {"Edit", {"undo", "redo", "separator", "cut", "copy", "paste", "select_all"}},
                                         {"Window", {"minimize", "maximize"}}};
  // The root menu has empty text. Each submenu takes its text from the pair's first element.
  return container(Entry::Kind::Menu, "", submenus,
                   [&](const Submenu& s) { return container(Entry::Kind::Submenu, s.first, s.second, item); });
}

// The new entry's record, with the id that makes it the page's.
void answer_made(CommandContext& context, PageInvocation& call, const Result<EntryPtr>& entry) {
  // An error from make or default_menu is the rejection. Otherwise the answer is the record, which
  // gives the page the entry's resource id.
  if (!entry) return call.reject(entry.error());
  call.resolve(record(context, call, *entry));
}

// Answers with the edit of `entry` once it shows (PageObjects::change).
void answer_change(CommandContext& context, PageInvocation& call, const EntryPtr& entry,
                   const std::function<void(Entry&)>& edit) {
  // The edit is not applied here. change applies it and reports the outcome, and answer turns that
  // into a resolve or reject.
  answer(call, context.page_objects().change(context, entry, edit));
}

// Runs `act` on the menu or submenu the call names ("rid").
template <class Act>
void on_container(CommandContext& context, PageInvocation& call, Act&& act) {
  // A failed lookup rejects the call, and `act` does not run.
  auto menu = container_arg(context, call, "rid");
  if (!menu) return call.reject(menu.error());
  act(*menu);
}

// Runs `act` on the item the call names ("rid"), when it is of `kind` (any kind when none).
template <class Act>
void on_item(CommandContext& context, PageInvocation& call, std::optional<Entry::Kind> kind, Act&& act) {
  // Any entry kind passes the lookup, and `kind` is checked afterwards.
  auto item = item_arg(context, call, "rid");
  if (!item) return call.reject(item.error());
  if (kind && (*item)->kind != *kind) {
    // id_arg can be dereferenced without a check here because item_arg just found a resource under
    // the same "rid" key.
    const std::string rid = "resource id " + std::to_string(*id_arg(call, "rid"));
    // The message tells only Check from anything else, which matches the two kinds the handlers
    // pass: Check and Icon.
    return call.reject(rid + (*kind == Entry::Kind::Check ? " is not a check menu item" : " is not an icon menu item"));
  }
  act(*item);
}

// append, prepend and insert: the "items" go in at `at`, given the menu.
template <class Position>
void add_items(CommandContext& context, PageInvocation& call, Position&& position) {
  // The order of steps is items, then position, then the edit, so a bad item or position rejects
  // the call before anything changes.
  on_container(context, call, [&](const EntryPtr& m) {
    auto items = items_arg(context, call, *m);
    if (!items) return call.reject(items.error());
    auto at = position(*m);
    if (!at) return call.reject(at.error());
    answer_change(context, call, m,
                  [&](Entry& e) { e.children.insert(e.children.begin() + long(*at), items->begin(), items->end()); });
  });
}

// The flag of set_enabled and set_checked.
void set_flag(CommandContext& context, PageInvocation& call, std::optional<Entry::Kind> kind, std::string_view key,
              bool Entry::*flag) {
  // `flag` is a pointer to the field, so set_enabled and set_checked share this body. Only
  // set_checked restricts the kind.
  on_item(context, call, kind, [&](const EntryPtr& e) {
    auto value = bool_arg(call, key);
    if (!value) return call.reject(value.error());
    answer_change(context, call, e, [&](Entry& x) { x.*flag = *value; });
  });
}

}  // namespace

void make(CommandContext& context, PageInvocation& call) {
  auto kind_name = string_arg(call, "kind");
  // A missing "kind" and an unknown one fall through to the same rejection.
  auto kind = kind_name ? kinds().find(*kind_name) : kinds().end();
  if (kind == kinds().end()) {
    return call.reject("command new: argument \"kind\" must be one of menu, item, check, icon, predefined, submenu");
  }
  const Json& args = args_of(call);
  auto options = args.find("options");
  // A static empty object, so the reference passed to make_entry stays valid when there are no
  // options.
  static const Json kNone = Json::object();
  // An absent or null "options" means none. Any other value that is not an object is refused.
  if (options != args.end() && !options->is_null() && !options->is_object()) {
    return call.reject("command new: argument \"options\" must be an object");
  }
  answer_made(context, call,
              make_entry(context, call, kind->second, options == args.end() || options->is_null() ? kNone : *options));
}

void create_default(CommandContext& context, PageInvocation& call) {
  answer_made(context, call, default_menu(context, call.webview_label()));
}

void append(CommandContext& context, PageInvocation& call) {
  // The position is the current count, so the items go after the last entry.
  add_items(context, call, [](const Entry& m) -> Result<size_t> { return m.children.size(); });
}

void prepend(CommandContext& context, PageInvocation& call) {
  // The position is 0, so the items go before the first entry, in the order given.
  add_items(context, call, [](const Entry&) -> Result<size_t> { return 0; });
}

// A position equal to the count is allowed and works like append. For example, with 3 items,
// position 3 is accepted and 4 is refused.
void insert(CommandContext& context, PageInvocation& call) {
  add_items(context, call, [&](const Entry& m) -> Result<size_t> {
    auto position = id_arg(call, "position");
    if (!position) return std::unexpected(position.error());
    if (*position > m.children.size()) {
      return std::unexpected("position " + std::to_string(*position) + " is past the menu's end (" +
                             std::to_string(m.children.size()) + " items)");
    }
    return *position;
  });
}

// std::find removes only the first place the item appears when it is in the menu more than once.
void remove(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& m) {
    auto item = item_arg(context, call, "item");
    if (!item) return call.reject(item.error());
    auto at = std::find(m->children.begin(), m->children.end(), *item);
    if (at == m->children.end()) return call.reject("the item is not in the menu");
    // The index is taken before the edit, which erases by position rather than searching again.
    const size_t index = size_t(at - m->children.begin());
    answer_change(context, call, m, [&](Entry& e) { e.children.erase(e.children.begin() + long(index)); });
  });
}

void remove_at(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& m) {
    auto position = id_arg(call, "position");
    if (!position) return call.reject(position.error());
    // A position past the end is not an error. The answer is null and nothing changes.
    if (*position >= m->children.size()) return call.resolve(nullptr);
    // The removed entry is kept through a copy of its shared pointer, so its record can still be
    // made after the erase.
    EntryPtr removed = m->children[*position];
    // change is called directly rather than through answer_change, so the answer is the removed
    // entry's record and not change's result.
    auto done = context.page_objects().change(
        context, m, [&](Entry& e) { e.children.erase(e.children.begin() + long(*position)); });
    if (!done) return call.reject(done.error());
    call.resolve(record(context, call, removed));
  });
}

// Lists direct children only, in menu order, as records.
void items(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& m) {
    Json list = Json::array();
    for (const auto& child : m->children) list.push_back(record(context, call, child));
    call.resolve(list);
  });
}

// Only the children are compared, not the menu itself.
void get(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& m) {
    auto id = string_arg(call, "id");
    if (!id) return call.reject(id.error());
    // Each submenu searched once, however often it is placed.
    std::set<const Entry*> searched;
    // The search is depth-first in child order, and the first match wins. The `searched` set also
    // ends the walk if a submenu shows up again under itself.
    std::function<EntryPtr(const Entry&)> search = [&](const Entry& in) -> EntryPtr {
      if (!searched.insert(&in).second) return nullptr;
      for (const auto& child : in.children) {
        if (child->id == *id) return child;
        if (auto deeper = search(*child)) return deeper;
      }
      return nullptr;
    };
    auto found = search(*m);
    // No match answers null rather than an error.
    call.resolve(found ? record(context, call, found) : Json(nullptr));
  });
}

void popup(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& menu) {
    // The window named by "window" is the target, with the calling window as the default.
    auto label = target_label(context, call, call.window_label(), "window");
    if (!label) return call.reject(label.error());
    std::optional<LogicalPosition> at;
    if (const Json& args = args_of(call); args.contains("at") && !args["at"].is_null()) {
      const Json& p = args["at"];
      if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number()) {
        return call.reject("command popup: argument \"at\" must be {\"x\", \"y\"} in logical pixels or null");
      }
      // With no "at", `at` stays empty and popup_page_menu chooses where the menu shows.
      at = LogicalPosition{p["x"].get<double>(), p["y"].get<double>()};
    }
    // The tree is rendered first, so a render failure rejects before anything pops up.
    auto shown = context.page_objects().render(*menu);
    if (!shown) return call.reject(shown.error());
    answer(call, context.popup_page_menu(*label, *shown, at));
  });
}

void set_as_app_menu(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& menu) {
    // std::nullopt as the label installs the menu for the application rather than for one window.
    answer(call, context.page_objects().install_menu(context, std::nullopt, menu));
  });
}

void set_as_window_menu(CommandContext& context, PageInvocation& call) {
  on_container(context, call, [&](const EntryPtr& menu) {
    // As in popup, the target window defaults to the caller's window.
    auto label = target_label(context, call, call.window_label(), "window");
    if (!label) return call.reject(label.error());
    answer(call, context.page_objects().install_menu(context, *label, menu));
  });
}

// macOS's application menus: nothing of the kind here.
void set_as_nsapp_menu(CommandContext&, PageInvocation& call) { call.resolve(nullptr); }

void text(CommandContext& context, PageInvocation& call) {
  // Works for any item kind, and answers with the text as stored.
  on_item(context, call, std::nullopt, [&](const EntryPtr& e) { call.resolve(e->text); });
}

void set_text(CommandContext& context, PageInvocation& call) {
  on_item(context, call, std::nullopt, [&](const EntryPtr& e) {
    auto text = string_arg(call, "text");
    if (!text) return call.reject(text.error());
    answer_change(context, call, e, [&](Entry& x) { x.text = *text; });
  });
}

// Any item kind may be asked.
void is_enabled(CommandContext& context, PageInvocation& call) {
  on_item(context, call, std::nullopt, [&](const EntryPtr& e) { call.resolve(e->enabled); });
}

void set_enabled(CommandContext& context, PageInvocation& call) {
  set_flag(context, call, std::nullopt, "enabled", &Entry::enabled);
}

void is_checked(CommandContext& context, PageInvocation& call) {
  // Only check items are accepted. Other kinds are rejected by on_item.
  on_item(context, call, Entry::Kind::Check, [&](const EntryPtr& e) { call.resolve(e->checked); });
}

void set_checked(CommandContext& context, PageInvocation& call) {
  set_flag(context, call, Entry::Kind::Check, "checked", &Entry::checked);
}

void set_accelerator(CommandContext& context, PageInvocation& call) {
  on_item(context, call, std::nullopt, [&](const EntryPtr& e) {
    auto accel = accelerator_arg(call);
    if (!accel) return call.reject(accel.error());
    // An empty accelerator_arg result is stored as it is.
    answer_change(context, call, e, [&](Entry& x) { x.accelerator = *accel; });
  });
}

void set_icon(CommandContext& context, PageInvocation& call) {
  // Only icon items are accepted. The "icon" argument may be left out, and whatever
  // optional_resource_of gives is stored as it is.
  on_item(context, call, Entry::Kind::Icon, [&](const EntryPtr& e) {
    auto icon = optional_resource_of<PageImage>(context, call, "icon", ResourceKind::Image);
    if (!icon) return call.reject(icon.error());
    answer_change(context, call, e, [&](Entry& x) { x.icon = *icon; });
  });
}

}  // namespace qv::webshell::commands::menu
