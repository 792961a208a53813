// "plugin:menu|...": native menus that pages build, pop up and install as menu bars.
#include "platform/webshell/accelerator.h"
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/shell_core.h"

#include <map>
#include <set>

namespace qv::webshell::commands {

namespace {

using Entry = PageMenuEntry;
using EntryPtr = std::shared_ptr<PageMenuEntry>;

const std::map<std::string_view, Entry::Kind>& kinds() {
  static const std::map<std::string_view, Entry::Kind> kKinds = {
      {"menu", Entry::Kind::Menu}, {"item", Entry::Kind::Normal},           {"check", Entry::Kind::Check},
      {"icon", Entry::Kind::Icon}, {"predefined", Entry::Kind::Predefined}, {"submenu", Entry::Kind::Submenu}};
  return kKinds;
}

std::string_view kind_text(Entry::Kind kind) {
  for (const auto& [name, k] : kinds()) {
    if (k == kind) return name;
  }
  return "";
}

// Predefined items and their default texts.
const std::map<std::string, std::string, std::less<>>& predefined_items() {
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

Json record(ShellCore& core, const PageInvocation& call, const EntryPtr& entry) {
  Json j = Json::object();
  j["rid"] = core.page_objects().table().id_for(call.webview_label(), entry);
  j["id"] = entry->id;
  j["kind"] = kind_text(entry->kind);
  return j;
}

// A menu, or a submenu (which holds entries like a menu).
[[nodiscard]] Result<EntryPtr> container_arg(ShellCore& core, const PageInvocation& call, std::string_view key) {
  auto menu = resource_of<Entry>(core, call, key, ResourceKind::Menu);
  if (menu) return menu;
  auto item = resource_of<Entry>(core, call, key, ResourceKind::MenuItem);
  if (item && (*item)->kind == Entry::Kind::Submenu) return item;
  return std::unexpected(menu.error());
}

[[nodiscard]] Result<EntryPtr> item_arg(ShellCore& core, const PageInvocation& call, std::string_view key) {
  return resource_of<Entry>(core, call, key, ResourceKind::MenuItem);
}

// The items to add: one resource id or an array of them; none may come to contain `into`.
[[nodiscard]] Result<std::vector<EntryPtr>> items_arg(ShellCore& core, const PageInvocation& call, const Entry& into) {
  const Json& args = args_of(call);
  auto it = args.find("items");
  if (it == args.end())
    return std::unexpected("command " + call.command() +
                           ": argument \"items\" must be a resource id or an array of them");
  const Json list = it->is_array() ? *it : Json::array({*it});
  std::vector<EntryPtr> out;
  for (const Json& one : list) {
    if (!one.is_number_integer() || one.get<int64_t>() < 0) {
      return std::unexpected("command " + call.command() +
                             ": argument \"items\" must be a resource id or an array of them");
    }
    auto item = core.page_objects().table().find(one.get<uint64_t>(), call.webview_label(), ResourceKind::MenuItem);
    if (!item) return std::unexpected(item.error());
    auto entry = std::get<EntryPtr>(*item);
    if (entry->contains(&into)) return std::unexpected(std::string("a menu cannot contain itself"));
    out.push_back(std::move(entry));
  }
  return out;
}

[[nodiscard]] Result<std::optional<std::string>> accelerator_arg(const PageInvocation& call) {
  auto text = optional_string_arg(call, "accelerator");
  if (!text) return std::unexpected(text.error());
  if (*text) {
    if (auto parsed = parse_accelerator(**text); !parsed) return std::unexpected(parsed.error());
  }
  return *text;
}

// Applies `edit` to the entry, counts its places against the page's limit, shows the change
// wherever the menu is shown, and undoes the edit when any of that fails: a refused change leaves
// nothing changed.
[[nodiscard]] Result<> change(ShellCore& core, const EntryPtr& entry, const std::function<void(Entry&)>& edit) {
  PageObjects& objects = core.page_objects();
  const Entry before = *entry;
  edit(*entry);
  auto done = objects.hold_children(*entry);
  if (!done) {
    *entry = before;
    return done;
  }
  done = objects.refresh(core, *entry);
  if (!done) {
    *entry = before;
    (void)objects.hold_children(*entry);  // fewer or as many places: never refused
    (void)objects.refresh(core, *entry);
  }
  return done;
}

// "new": {kind, options: {id, text, enabled, checked, accelerator, icon, item, items}}.
[[nodiscard]] Result<EntryPtr> make_entry(ShellCore& core, const PageInvocation& call, Entry::Kind kind,
                                          const Json& options) {
  const std::string owner = call.webview_label();
  auto wrong = [&](std::string_view key, std::string_view what) {
    return std::unexpected("command new: option \"" + std::string(key) + "\" must be " + std::string(what));
  };
  auto made = core.page_objects().new_entry(kind, owner);
  if (!made) return std::unexpected(made.error());
  const EntryPtr& entry = *made;
  if (auto v = options.find("id"); v != options.end() && !v->is_null()) {
    if (!v->is_string()) return wrong("id", "a string");
    entry->id = v->get<std::string>();
  } else {
    entry->id = (kind == Entry::Kind::Menu ? "menu-" : "item-") + std::to_string(entry->uid);
  }
  if (auto v = options.find("text"); v != options.end() && !v->is_null()) {
    if (!v->is_string()) return wrong("text", "a string");
    entry->text = v->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"enabled", &entry->enabled}, std::pair{"checked", &entry->checked}}) {
    if (auto v = options.find(key); v != options.end() && !v->is_null()) {
      if (!v->is_boolean()) return wrong(key, "a boolean");
      *field = v->get<bool>();
    }
  }
  if (auto v = options.find("accelerator"); v != options.end() && !v->is_null()) {
    if (!v->is_string()) return wrong("accelerator", "a string");
    if (auto parsed = parse_accelerator(v->get<std::string>()); !parsed) return std::unexpected(parsed.error());
    entry->accelerator = v->get<std::string>();
  }
  if (auto v = options.find("icon"); v != options.end() && !v->is_null()) {
    if (!v->is_number_integer() || v->get<int64_t>() < 0) return wrong("icon", "a resource id");
    auto image = core.page_objects().table().find(v->get<uint64_t>(), owner, ResourceKind::Image);
    if (!image) return std::unexpected(image.error());
    entry->icon = std::get<std::shared_ptr<PageImage>>(*image);
  }
  if (kind == Entry::Kind::Predefined) {
    auto v = options.find("item");
    if (v == options.end() || !v->is_string()) return wrong("item", "the name of a predefined item");
    auto known = predefined_items().find(v->get<std::string>());
    if (known == predefined_items().end()) {
      return std::unexpected("unknown predefined menu item \"" + v->get<std::string>() + "\"");
    }
    entry->predefined = known->first;
    if (entry->text.empty()) entry->text = known->second;
  }
  if (auto v = options.find("items"); v != options.end() && !v->is_null()) {
    if (!entry->holds_entries()) return wrong("items", "absent for an item that is not a submenu");
    if (!v->is_array()) return wrong("items", "an array of resource ids");
    for (const Json& one : *v) {
      if (!one.is_number_integer() || one.get<int64_t>() < 0) return wrong("items", "an array of resource ids");
      auto item = core.page_objects().table().find(one.get<uint64_t>(), owner, ResourceKind::MenuItem);
      if (!item) return std::unexpected(item.error());
      entry->children.push_back(std::get<EntryPtr>(*item));
    }
    if (auto held = core.page_objects().hold_children(*entry); !held) return std::unexpected(held.error());
  }
  return entry;
}

// A sensible default for a Linux client: the window's and the editing commands. Past the page's
// limit, what was made of it goes again with the refusal.
[[nodiscard]] Result<EntryPtr> default_menu(ShellCore& core, const std::string& owner) {
  PageObjects& objects = core.page_objects();
  // A menu or submenu of `children`, each made by `make`.
  auto container = [&](Entry::Kind kind, const char* text, const auto& children, const auto& make) -> Result<EntryPtr> {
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
    if (auto held = objects.hold_children(*e); !held) return std::unexpected(held.error());
    return e;
  };
  auto item = [&](const char* what) -> Result<EntryPtr> {
    auto made = objects.new_entry(Entry::Kind::Predefined, owner);
    if (!made) return made;
    EntryPtr e = *made;
    e->predefined = what;
    e->text = predefined_items().find(what)->second;
    e->id = "item-" + std::to_string(e->uid);
    return e;
  };
  using Submenu = std::pair<const char*, std::vector<const char*>>;
  const std::vector<Submenu> submenus = {{"File", {"close_window", "separator", "quit"}},
                                         {"Edit", {"undo", "redo", "separator", "cut", "copy", "paste", "select_all"}},
                                         {"Window", {"minimize", "maximize"}}};
  return container(Entry::Kind::Menu, "", submenus,
                   [&](const Submenu& s) { return container(Entry::Kind::Submenu, s.first, s.second, item); });
}

// The new entry's record, with the id that makes it the page's.
void answer_made(ShellCore& core, PageInvocation& call, const EntryPtr& entry) {
  call.resolve(record(core, call, entry));
}

// Structure: append, prepend, insert, remove, remove_at, items, get.
bool run_structure(ShellCore& core, std::string_view command, PageInvocation& call) {
  static constexpr std::string_view kStructure[] = {"append",    "prepend", "insert", "remove",
                                                    "remove_at", "items",   "get"};
  if (std::find(std::begin(kStructure), std::end(kStructure), command) == std::end(kStructure)) return false;
  auto menu = container_arg(core, call, "rid");
  if (!menu) {
    call.reject(menu.error());
    return true;
  }
  const EntryPtr& m = *menu;
  if (command == "items") {
    Json list = Json::array();
    for (const auto& child : m->children) list.push_back(record(core, call, child));
    call.resolve(list);
  } else if (command == "get") {
    auto id = string_arg(call, "id");
    if (!id) {
      call.reject(id.error());
      return true;
    }
    // Each submenu searched once, however often it is placed.
    std::set<const Entry*> searched;
    std::function<EntryPtr(const Entry&)> search = [&](const Entry& in) -> EntryPtr {
      if (!searched.insert(&in).second) return nullptr;
      for (const auto& child : in.children) {
        if (child->id == *id) return child;
        if (auto deeper = search(*child)) return deeper;
      }
      return nullptr;
    };
    auto found = search(*m);
    call.resolve(found ? record(core, call, found) : Json(nullptr));
  } else if (command == "remove") {
    auto item = item_arg(core, call, "item");
    if (!item) {
      call.reject(item.error());
      return true;
    }
    auto at = std::find(m->children.begin(), m->children.end(), *item);
    if (at == m->children.end()) {
      call.reject("the item is not in the menu");
      return true;
    }
    const size_t index = size_t(at - m->children.begin());
    answer(call, change(core, m, [&](Entry& e) { e.children.erase(e.children.begin() + long(index)); }));
  } else if (command == "remove_at") {
    auto position = id_arg(call, "position");
    if (!position) {
      call.reject(position.error());
      return true;
    }
    if (*position >= m->children.size()) {
      call.resolve(nullptr);
      return true;
    }
    EntryPtr removed = m->children[*position];
    auto done = change(core, m, [&](Entry& e) { e.children.erase(e.children.begin() + long(*position)); });
    if (!done) {
      call.reject(done.error());
    } else {
      call.resolve(record(core, call, removed));
    }
  } else {  // append, prepend, insert
    auto items = items_arg(core, call, *m);
    if (!items) {
      call.reject(items.error());
      return true;
    }
    size_t at = command == "prepend" ? 0 : m->children.size();
    if (command == "insert") {
      auto position = id_arg(call, "position");
      if (!position) {
        call.reject(position.error());
        return true;
      }
      if (*position > m->children.size()) {
        call.reject("position " + std::to_string(*position) + " is past the menu's end (" +
                    std::to_string(m->children.size()) + " items)");
        return true;
      }
      at = *position;
    }
    answer(call, change(core, m, [&](Entry& e) {
             e.children.insert(e.children.begin() + long(at), items->begin(), items->end());
           }));
  }
  return true;
}

// Item state: text, set_text, is_enabled, set_enabled, is_checked, set_checked, set_accelerator, set_icon.
bool run_item_state(ShellCore& core, std::string_view command, PageInvocation& call) {
  static constexpr std::string_view kState[] = {"text",       "set_text",    "is_enabled",      "set_enabled",
                                                "is_checked", "set_checked", "set_accelerator", "set_icon"};
  if (std::find(std::begin(kState), std::end(kState), command) == std::end(kState)) return false;
  auto item = item_arg(core, call, "rid");
  if (!item) {
    call.reject(item.error());
    return true;
  }
  const EntryPtr& e = *item;
  const std::string rid = std::to_string(*id_arg(call, "rid"));
  if ((command == "is_checked" || command == "set_checked") && e->kind != Entry::Kind::Check) {
    call.reject("resource id " + rid + " is not a check menu item");
  } else if (command == "set_icon" && e->kind != Entry::Kind::Icon) {
    call.reject("resource id " + rid + " is not an icon menu item");
  } else if (command == "text") {
    call.resolve(e->text);
  } else if (command == "is_enabled") {
    call.resolve(e->enabled);
  } else if (command == "is_checked") {
    call.resolve(e->checked);
  } else if (command == "set_text") {
    auto text = string_arg(call, "text");
    if (!text) return call.reject(text.error()), true;
    answer(call, change(core, e, [&](Entry& x) { x.text = *text; }));
  } else if (command == "set_enabled" || command == "set_checked") {
    const std::string_view key = command == "set_enabled" ? "enabled" : "checked";
    auto flag = bool_arg(call, key);
    if (!flag) return call.reject(flag.error()), true;
    answer(call, change(core, e, [&](Entry& x) { (command == "set_enabled" ? x.enabled : x.checked) = *flag; }));
  } else if (command == "set_accelerator") {
    auto accel = accelerator_arg(call);
    if (!accel) return call.reject(accel.error()), true;
    answer(call, change(core, e, [&](Entry& x) { x.accelerator = *accel; }));
  } else {  // set_icon
    auto icon = optional_resource_of<PageImage>(core, call, "icon", ResourceKind::Image);
    if (!icon) return call.reject(icon.error()), true;
    answer(call, change(core, e, [&](Entry& x) { x.icon = *icon; }));
  }
  return true;
}

}  // namespace

bool run_menu_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  if (command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp") {
    call.resolve(nullptr);  // macOS's application menus: nothing of the kind here
    return true;
  }
  if (command == "new") {
    auto kind_name = string_arg(call, "kind");
    auto kind = kind_name ? kinds().find(*kind_name) : kinds().end();
    if (kind == kinds().end()) {
      call.reject("command new: argument \"kind\" must be one of menu, item, check, icon, predefined, submenu");
      return true;
    }
    const Json& args = args_of(call);
    auto options = args.find("options");
    static const Json kNone = Json::object();
    if (options != args.end() && !options->is_null() && !options->is_object()) {
      call.reject("command new: argument \"options\" must be an object");
      return true;
    }
    auto entry = make_entry(core, call, kind->second, options == args.end() || options->is_null() ? kNone : *options);
    if (!entry) {
      call.reject(entry.error());
    } else {
      answer_made(core, call, *entry);
    }
    return true;
  }
  if (command == "create_default") {
    auto menu = default_menu(core, call.webview_label());
    if (!menu) {
      call.reject(menu.error());
    } else {
      answer_made(core, call, *menu);
    }
    return true;
  }
  if (run_structure(core, command, call) || run_item_state(core, command, call)) return true;
  if (command != "popup" && command != "set_as_window_menu" && command != "set_as_app_menu") return false;

  auto menu = container_arg(core, call, "rid");
  if (!menu) {
    call.reject(menu.error());
    return true;
  }
  if (command == "set_as_app_menu") {
    answer(call, core.page_objects().install_menu(core, std::nullopt, *menu));
    return true;
  }
  auto label = target_label(core, call, call.window_label(), "window");
  if (!label) {
    call.reject(label.error());
    return true;
  }
  if (command == "set_as_window_menu") {
    answer(call, core.page_objects().install_menu(core, *label, *menu));
    return true;
  }
  std::optional<LogicalPosition> at;
  if (const Json& args = args_of(call); args.contains("at") && !args["at"].is_null()) {
    const Json& p = args["at"];
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number()) {
      call.reject("command popup: argument \"at\" must be {\"x\", \"y\"} in logical pixels or null");
      return true;
    }
    at = LogicalPosition{p["x"].get<double>(), p["y"].get<double>()};
  }
  auto shown = core.page_objects().render(**menu);
  if (!shown) {
    call.reject(shown.error());
    return true;
  }
  answer(call, core.backend().popup_page_menu(*label, *shown, at));
  return true;
}

}  // namespace qv::webshell::commands
