// "plugin:tray|...": tray icons of the page's own, beside the program's (which pages cannot reach).
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::tray {

// A function cannot be named new in C++, so this handler is make while its row still says "new".
void make(CommandContext&, PageInvocation&);
// Answers null for an id that belongs to the program's icons or to another page's, as if no such
// icon existed.
void get_by_id(CommandContext&, PageInvocation&);
// Same lookup as get_by_id, but an unknown id is rejected as not found instead of answered with
// null.
void remove_by_id(CommandContext&, PageInvocation&);
void set_icon(CommandContext&, PageInvocation&);
void set_menu(CommandContext&, PageInvocation&);
void set_tooltip(CommandContext&, PageInvocation&);
void set_title(CommandContext&, PageInvocation&);
void set_visible(CommandContext&, PageInvocation&);
// Only stores the path on the icon; nothing shown changes.
void set_temp_dir_path(CommandContext&, PageInvocation&);
void set_icon_as_template(CommandContext&, PageInvocation&);
// Takes asTemplate in addition to the icon, which set_icon does not.
void set_icon_with_as_template(CommandContext&, PageInvocation&);
// Reads its flag from "onLeft", while new reads "showMenuOnLeftClick".
void set_show_menu_on_left_click(CommandContext&, PageInvocation&);

// clang-format off
inline constexpr CommandRow kRows[] = {
    {"new", make},
    {"get_by_id", get_by_id},
    {"remove_by_id", remove_by_id},
    {"set_icon", set_icon},
    {"set_menu", set_menu},
    {"set_tooltip", set_tooltip},
    {"set_title", set_title},
    {"set_visible", set_visible},
    {"set_temp_dir_path", set_temp_dir_path},
    {"set_icon_as_template", set_icon_as_template},
    {"set_icon_with_as_template", set_icon_with_as_template},
    {"set_show_menu_on_left_click", set_show_menu_on_left_click},
};
// clang-format on

inline constexpr CommandArea kArea{"tray", kRows};

}  // namespace qv::webshell::commands::tray
