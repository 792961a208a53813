#include "platform/webshell/commands/tray_commands.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"
#include "platform/webshell/names.h"

namespace qv::webshell::commands::tray {

namespace {

using TrayPtr = std::shared_ptr<PageTray>;

Json tray_record(uint64_t rid, const PageTray& tray) {
  Json j = Json::object();
  j["rid"] = rid;
  j["id"] = tray.id;
  return j;
}

// The options of `new` and the setters' values: what is present is applied to `tray`.
[[nodiscard]] Result<> apply_options(CommandContext& context, const PageInvocation& call, PageTray& tray) {
  auto icon = optional_resource_of<PageImage>(context, call, "icon", ResourceKind::Image);
  if (!icon) return std::unexpected(icon.error());
  auto menu = optional_resource_of<PageMenuEntry>(context, call, "menu", ResourceKind::Menu);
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
[[nodiscard]] Result<> may_take_id(CommandContext& context, const std::string& id) {
  if (!valid_name(id)) return std::unexpected(invalid_name("tray icon id", id));
  // Whether the program has such an icon yet or not: a page's icon cannot pass for it.
  if (context.is_program_tray_id(id)) return std::unexpected("tray icon id \"" + id + "\" is reserved for the program");
  if (context.page_objects().tray(id)) return std::unexpected("a tray icon with id \"" + id + "\" already exists");
  return {};
}

// Runs `act` on the page's own tray icon of the "id" argument, with its resource id; `none`
// answers for an id that names none of the page's (the program's icons and other pages' are not
// this page's to see).
template <class Act, class None>
void on_own_tray(CommandContext& context, PageInvocation& call, Act&& act, None&& none) {
  auto id = string_arg(call, "id");
  if (!id) return call.reject(id.error());
  const std::string& owner = call.webview_label();
  auto tray = context.page_objects().tray(*id);
  if (!tray || tray->owner != owner) return none(*id);
  act(tray, context.page_objects().table().id_for(owner, tray));
}

// Runs `act` on the tray icon the call names ("rid").
template <class Act>
void on_tray(CommandContext& context, PageInvocation& call, Act&& act) {
  auto tray = resource_of<PageTray>(context, call, "rid", ResourceKind::TrayIcon);
  if (!tray) return call.reject(tray.error());
  act(*tray);
}

// Answers with the edit of `tray` once it shows (PageObjects::change).
void answer_change(CommandContext& context, PageInvocation& call, const TrayPtr& tray,
                   const std::function<void(PageTray&)>& edit) {
  answer(call, context.page_objects().change(context, tray, edit));
}

// set_icon and set_icon_with_as_template: the "icon" (absent or null: the program's window icon).
void change_icon(CommandContext& context, PageInvocation& call, bool with_template) {
  on_tray(context, call, [&](const TrayPtr& tray) {
    auto icon = optional_resource_of<PageImage>(context, call, "icon", ResourceKind::Image);
    if (!icon) return call.reject(icon.error());
    std::optional<bool> as_template;
    if (with_template) {
      auto flag = bool_arg(call, "asTemplate");
      if (!flag) return call.reject(flag.error());
      as_template = *flag;
    }
    answer_change(context, call, tray, [&](PageTray& t) {
      t.icon = *icon;
      if (as_template) t.icon_as_template = *as_template;
    });
  });
}

// set_tooltip and set_title: the text of `key` into `field`.
void change_text(CommandContext& context, PageInvocation& call, std::string_view key,
                 std::optional<std::string> PageTray::*field) {
  on_tray(context, call, [&](const TrayPtr& tray) {
    auto text = optional_string_arg(call, key);
    if (!text) return call.reject(text.error());
    answer_change(context, call, tray, [&](PageTray& t) { t.*field = *text; });
  });
}

// set_visible and set_show_menu_on_left_click: the flag of `key` into `field`.
void change_flag(CommandContext& context, PageInvocation& call, std::string_view key, bool PageTray::*field) {
  on_tray(context, call, [&](const TrayPtr& tray) {
    auto flag = bool_arg(call, key);
    if (!flag) return call.reject(flag.error());
    answer_change(context, call, tray, [&](PageTray& t) { t.*field = *flag; });
  });
}

}  // namespace

void make(CommandContext& context, PageInvocation& call) {
  PageObjects& objects = context.page_objects();
  ResourceTable& table = objects.table();
  const std::string& owner = call.webview_label();
  auto id = optional_string_arg(call, "id");
  if (!id) return call.reject(id.error());
  if (*id) {
    if (auto free = may_take_id(context, **id); !free) return call.reject(free.error());
  }
  auto made = objects.new_tray(owner);
  if (!made) return call.reject(made.error());
  const TrayPtr& tray = *made;
  if (auto applied = apply_options(context, call, *tray); !applied) return call.reject(applied.error());
  const uint64_t rid = table.id_for(owner, tray);
  tray->id = id->value_or("page-tray-" + std::to_string(rid));
  Result<> shown = *id ? Result<>{} : may_take_id(context, tray->id);
  if (shown) shown = objects.show_tray(context, tray);
  if (!shown) {
    (void)table.take(rid, owner);
    return call.reject(shown.error());
  }
  call.resolve(tray_record(rid, *tray));
}

void get_by_id(CommandContext& context, PageInvocation& call) {
  on_own_tray(
      context, call, [&](const TrayPtr& tray, uint64_t rid) { call.resolve(tray_record(rid, *tray)); },
      [&](const std::string&) { call.resolve(nullptr); });
}

void remove_by_id(CommandContext& context, PageInvocation& call) {
  on_own_tray(
      context, call,
      [&](const TrayPtr& tray, uint64_t rid) {
        (void)context.page_objects().table().take(rid, call.webview_label());
        context.page_objects().drop_tray(context, *tray);
        call.resolve(nullptr);
      },
      [&](const std::string& id) { call.reject(label_not_found("tray icon", id)); });
}

void set_icon(CommandContext& context, PageInvocation& call) { change_icon(context, call, false); }
void set_icon_with_as_template(CommandContext& context, PageInvocation& call) { change_icon(context, call, true); }

void set_menu(CommandContext& context, PageInvocation& call) {
  on_tray(context, call, [&](const TrayPtr& tray) {
    auto menu = optional_resource_of<PageMenuEntry>(context, call, "menu", ResourceKind::Menu);
    if (!menu) return call.reject(menu.error());
    answer_change(context, call, tray, [&](PageTray& t) { t.menu = *menu; });
  });
}

void set_tooltip(CommandContext& context, PageInvocation& call) {
  change_text(context, call, "tooltip", &PageTray::tooltip);
}

void set_title(CommandContext& context, PageInvocation& call) { change_text(context, call, "title", &PageTray::title); }

void set_visible(CommandContext& context, PageInvocation& call) {
  change_flag(context, call, "visible", &PageTray::visible);
}

void set_show_menu_on_left_click(CommandContext& context, PageInvocation& call) {
  change_flag(context, call, "onLeft", &PageTray::menu_on_left_click);
}

// Template images mean nothing to Linux trays: remembered, nothing shown changes.
void set_icon_as_template(CommandContext& context, PageInvocation& call) {
  on_tray(context, call, [&](const TrayPtr& tray) {
    auto flag = bool_arg(call, "asTemplate");
    if (!flag) return call.reject(flag.error());
    tray->icon_as_template = *flag;
    call.resolve(nullptr);
  });
}

// Remembered; icons go to the tray as pixels, no file is written.
void set_temp_dir_path(CommandContext& context, PageInvocation& call) {
  on_tray(context, call, [&](const TrayPtr& tray) {
    auto path = optional_string_arg(call, "path");
    if (!path) return call.reject(path.error());
    tray->temp_dir = *path;
    call.resolve(nullptr);
  });
}

}  // namespace qv::webshell::commands::tray
