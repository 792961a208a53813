// "plugin:tray|...": tray icons of the page's own, beside the program's (which pages cannot reach).
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/shell_core.h"

namespace qv::webshell::commands {

namespace {

Json tray_record(uint64_t rid, const PageTray& tray) {
  Json j = Json::object();
  j["rid"] = rid;
  j["id"] = tray.id;
  return j;
}

// Applies `edit` to a copy of the tray, shows the copy, and keeps it only when that worked.
[[nodiscard]] Result<> change(ShellCore& core, const std::shared_ptr<PageTray>& tray,
                              const std::function<void(PageTray&)>& edit) {
  const PageTray before = *tray;
  edit(*tray);
  auto shown = core.page_objects().show_tray(core, tray);
  if (!shown) *tray = before;
  return shown;
}

// The options of `new` and the setters' values: what is present is applied to `tray`.
[[nodiscard]] Result<> apply_options(ShellCore& core, const PageInvocation& call, PageTray& tray) {
  auto icon = optional_resource_of<PageImage>(core, call, "icon", ResourceKind::Image);
  if (!icon) return std::unexpected(icon.error());
  auto menu = optional_resource_of<PageMenuEntry>(core, call, "menu", ResourceKind::Menu);
  if (!menu) return std::unexpected(menu.error());
  auto tooltip = optional_string_arg(call, "tooltip");
  if (!tooltip) return std::unexpected(tooltip.error());
  auto title = optional_string_arg(call, "title");
  if (!title) return std::unexpected(title.error());
  if (has_arg(call, "showMenuOnLeftClick")) {
    auto left = bool_arg(call, "showMenuOnLeftClick");
    if (!left) return std::unexpected(left.error());
    tray.menu_on_left_click = *left;
  }
  tray.icon = *icon;
  tray.menu = *menu;
  tray.tooltip = *tooltip;
  tray.title = *title;
  return {};
}

// Whether a page may give its new icon this id: a valid name, not the program's, not taken.
[[nodiscard]] Result<> may_take_id(ShellCore& core, const std::string& id) {
  if (!valid_name(id)) {
    return std::unexpected("invalid tray icon id \"" + id +
                           "\": only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
  }
  // Whether the program has such an icon yet or not: a page's icon cannot pass for it.
  if (core.is_program_tray_id(id)) return std::unexpected("tray icon id \"" + id + "\" is reserved for the program");
  if (core.page_objects().tray(id)) return std::unexpected("a tray icon with id \"" + id + "\" already exists");
  return {};
}

}  // namespace

bool run_tray_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  PageObjects& objects = core.page_objects();
  ResourceTable& table = objects.table();
  const std::string& owner = call.webview_label();

  if (command == "new") {
    auto id = optional_string_arg(call, "id");
    if (!id) return call.reject(id.error()), true;
    if (*id) {
      if (auto free = may_take_id(core, **id); !free) return call.reject(free.error()), true;
    }
    auto made = objects.new_tray(owner);
    if (!made) return call.reject(made.error()), true;
    const std::shared_ptr<PageTray>& tray = *made;
    if (auto applied = apply_options(core, call, *tray); !applied) return call.reject(applied.error()), true;
    const uint64_t rid = table.id_for(owner, tray);
    tray->id = id->value_or("page-tray-" + std::to_string(rid));
    Result<> shown = *id ? Result<>{} : may_take_id(core, tray->id);
    if (shown) shown = objects.show_tray(core, tray);
    if (!shown) {
      (void)table.take(rid, owner);
      call.reject(shown.error());
    } else {
      call.resolve(tray_record(rid, *tray));
    }
    return true;
  }
  if (command == "get_by_id" || command == "remove_by_id") {
    auto id = string_arg(call, "id");
    if (!id) return call.reject(id.error()), true;
    auto tray = objects.tray(*id);
    if (!tray || tray->owner != owner) {
      // The program's icons and other pages' are not this page's to see.
      if (command == "get_by_id") return call.resolve(nullptr), true;
      return call.reject(label_not_found("tray icon", *id)), true;
    }
    const uint64_t rid = table.id_for(owner, tray);
    if (command == "get_by_id") return call.resolve(tray_record(rid, *tray)), true;
    (void)table.take(rid, owner);
    objects.drop_tray(core, *tray);
    call.resolve(nullptr);
    return true;
  }

  static constexpr std::string_view kSetters[] = {"set_icon",
                                                  "set_icon_as_template",
                                                  "set_icon_with_as_template",
                                                  "set_menu",
                                                  "set_show_menu_on_left_click",
                                                  "set_temp_dir_path",
                                                  "set_title",
                                                  "set_tooltip",
                                                  "set_visible"};
  if (std::find(std::begin(kSetters), std::end(kSetters), command) == std::end(kSetters)) return false;
  auto tray = resource_of<PageTray>(core, call, "rid", ResourceKind::TrayIcon);
  if (!tray) return call.reject(tray.error()), true;

  if (command == "set_icon" || command == "set_icon_with_as_template") {
    auto icon = optional_resource_of<PageImage>(core, call, "icon", ResourceKind::Image);
    if (!icon) return call.reject(icon.error()), true;
    std::optional<bool> as_template;
    if (command == "set_icon_with_as_template") {
      auto flag = bool_arg(call, "asTemplate");
      if (!flag) return call.reject(flag.error()), true;
      as_template = *flag;
    }
    answer(call, change(core, *tray, [&](PageTray& t) {
             t.icon = *icon;
             if (as_template) t.icon_as_template = *as_template;
           }));
  } else if (command == "set_icon_as_template") {
    auto flag = bool_arg(call, "asTemplate");
    if (!flag) return call.reject(flag.error()), true;
    (*tray)->icon_as_template = *flag;  // template images mean nothing to Linux trays
    call.resolve(nullptr);
  } else if (command == "set_menu") {
    auto menu = optional_resource_of<PageMenuEntry>(core, call, "menu", ResourceKind::Menu);
    if (!menu) return call.reject(menu.error()), true;
    answer(call, change(core, *tray, [&](PageTray& t) { t.menu = *menu; }));
  } else if (command == "set_tooltip" || command == "set_title") {
    const bool tooltip = command == "set_tooltip";
    auto text = optional_string_arg(call, tooltip ? "tooltip" : "title");
    if (!text) return call.reject(text.error()), true;
    answer(call, change(core, *tray, [&](PageTray& t) { (tooltip ? t.tooltip : t.title) = *text; }));
  } else if (command == "set_temp_dir_path") {
    auto path = optional_string_arg(call, "path");
    if (!path) return call.reject(path.error()), true;
    (*tray)->temp_dir = *path;  // remembered; icons go to the tray as pixels, no file is written
    call.resolve(nullptr);
  } else {
    const bool visible = command == "set_visible";
    auto flag = bool_arg(call, visible ? "visible" : "onLeft");
    if (!flag) return call.reject(flag.error()), true;
    answer(call, change(core, *tray, [&](PageTray& t) { (visible ? t.visible : t.menu_on_left_click) = *flag; }));
  }
  return true;
}

}  // namespace qv::webshell::commands
