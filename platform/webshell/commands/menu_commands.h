// "plugin:menu|...": native menus that pages build, pop up and install as menu bars.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::menu {

// Makes an entry of the given kind and answers with its record: rid, id and kind.
void make(CommandContext&, PageInvocation&);
// A root menu with File, Edit and Window submenus of predefined items.
void create_default(CommandContext&, PageInvocation&);
// A menu's (or submenu's) entries.
void append(CommandContext&, PageInvocation&);
// Adds the "items" at the start of the menu.
void prepend(CommandContext&, PageInvocation&);
// Adds the "items" at "position", which may equal the item count.
void insert(CommandContext&, PageInvocation&);
// Takes out the first place the item appears. An item the menu does not hold is an error.
void remove(CommandContext&, PageInvocation&);
// Answers null past the end, and otherwise the removed entry's record.
void remove_at(CommandContext&, PageInvocation&);
void items(CommandContext&, PageInvocation&);
// Finds an entry by its string id anywhere in nested submenus, and answers null when there is
// none.
void get(CommandContext&, PageInvocation&);
// Where a menu shows.
void popup(CommandContext&, PageInvocation&);
void set_as_app_menu(CommandContext&, PageInvocation&);
void set_as_window_menu(CommandContext&, PageInvocation&);
// Listed in the rows under two names, and answers null without doing anything.
void set_as_nsapp_menu(CommandContext&, PageInvocation&);
// An item's state.
void text(CommandContext&, PageInvocation&);
void set_text(CommandContext&, PageInvocation&);
void is_enabled(CommandContext&, PageInvocation&);
void set_enabled(CommandContext&, PageInvocation&);
void set_accelerator(CommandContext&, PageInvocation&);
// Only for check items.
void is_checked(CommandContext&, PageInvocation&);
void set_checked(CommandContext&, PageInvocation&);
// Only for icon items. The icon may be left out.
void set_icon(CommandContext&, PageInvocation&);

// clang-format off
inline constexpr CommandRow kRows[] = {
    {"new", make},
    {"append", append},
    {"prepend", prepend},
    {"insert", insert},
    {"remove", remove},
    {"remove_at", remove_at},
    {"items", items},
    {"get", get},
    {"popup", popup},
    {"create_default", create_default},
    {"set_as_app_menu", set_as_app_menu},
    {"set_as_window_menu", set_as_window_menu},
    {"text", text},
    {"set_text", set_text},
    {"is_enabled", is_enabled},
    {"set_enabled", set_enabled},
    {"set_accelerator", set_accelerator},
    {"set_as_windows_menu_for_nsapp", set_as_nsapp_menu},
    {"set_as_help_menu_for_nsapp", set_as_nsapp_menu},
    {"is_checked", is_checked},
    {"set_checked", set_checked},
    {"set_icon", set_icon},
};
// clang-format on

inline constexpr CommandArea kArea{"menu", kRows};

}  // namespace qv::webshell::commands::menu
