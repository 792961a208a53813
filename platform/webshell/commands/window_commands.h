// "plugin:window|...": the window queries and the few actions pages may take on windows.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::window {

// Queries that need no window.
void available_monitors(CommandContext&, PageInvocation&);
// Answers null when there is no primary monitor, since the result goes through
// optional_monitor_json.
void primary_monitor(CommandContext&, PageInvocation&);
void cursor_position(CommandContext&, PageInvocation&);
// Reads the numbers "x" and "y" and answers the first listed monitor containing the point, else
// null.
void monitor_from_point(CommandContext&, PageInvocation&);
// Answers the labels of all windows as they come from the context.
void get_all_windows(CommandContext&, PageInvocation&);
// These two read no arguments and resolve null for every call.
void activity_name(CommandContext&, PageInvocation&);
void scene_identifier(CommandContext&, PageInvocation&);
// Queries of one window: the calling one unless the page names another.
void current_monitor(CommandContext&, PageInvocation&);
// Position and size queries share on_target, so a bad "label" is rejected before the context is
// asked.
void inner_position(CommandContext&, PageInvocation&);
void outer_position(CommandContext&, PageInvocation&);
void inner_size(CommandContext&, PageInvocation&);
void outer_size(CommandContext&, PageInvocation&);
// Answers the chosen window's scale factor as a plain number.
void scale_factor(CommandContext&, PageInvocation&);
// Answers "dark" or "light" for the chosen window.
void theme(CommandContext&, PageInvocation&);
void title(CommandContext&, PageInvocation&);
// Each is_* query answers one bool from the WindowQuery of the same name.
void is_always_on_top(CommandContext&, PageInvocation&);
void is_closable(CommandContext&, PageInvocation&);
void is_decorated(CommandContext&, PageInvocation&);
void is_enabled(CommandContext&, PageInvocation&);
void is_focused(CommandContext&, PageInvocation&);
void is_fullscreen(CommandContext&, PageInvocation&);
void is_maximizable(CommandContext&, PageInvocation&);
void is_maximized(CommandContext&, PageInvocation&);
void is_minimizable(CommandContext&, PageInvocation&);
void is_minimized(CommandContext&, PageInvocation&);
void is_resizable(CommandContext&, PageInvocation&);
void is_visible(CommandContext&, PageInvocation&);
// Actions on one window.
void close(CommandContext&, PageInvocation&);
// Acts on the calling window unless the page names another.
void minimize(CommandContext&, PageInvocation&);
// Toggles without checking whether the window can be resized or maximized.
void toggle_maximize(CommandContext&, PageInvocation&);
// Its row carries kFailurePage but not kOwnPermission, and it toggles only when the window is both
// resizable and maximizable, else it answers null.
void internal_toggle_maximize(CommandContext&, PageInvocation&);
// Acts on the window on_target picks and answers with the context's result.
void start_dragging(CommandContext&, PageInvocation&);

// The actions are those the page's own title bar needs, and all the failure page may call.
// clang-format off
inline constexpr CommandRow kRows[] = {
    {"get_all_windows", get_all_windows},
    {"scale_factor", scale_factor},
    {"inner_position", inner_position},
    {"outer_position", outer_position},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"is_fullscreen", is_fullscreen},
    {"is_minimized", is_minimized},
    {"is_maximized", is_maximized},
    {"is_focused", is_focused},
    {"is_decorated", is_decorated},
    {"is_resizable", is_resizable},
    {"is_maximizable", is_maximizable},
    {"is_minimizable", is_minimizable},
    {"is_closable", is_closable},
    {"is_visible", is_visible},
    {"is_enabled", is_enabled},
    {"title", title},
    {"current_monitor", current_monitor},
    {"primary_monitor", primary_monitor},
    {"monitor_from_point", monitor_from_point},
    {"available_monitors", available_monitors},
    {"cursor_position", cursor_position},
    {"theme", theme},
    {"is_always_on_top", is_always_on_top},
    {"activity_name", activity_name},
    {"scene_identifier", scene_identifier},
    {"internal_toggle_maximize", internal_toggle_maximize, kFailurePage},
    {"close", close, kFailurePage, kOwnPermission},
    {"minimize", minimize, kFailurePage, kOwnPermission},
    {"start_dragging", start_dragging, kFailurePage, kOwnPermission},
    {"toggle_maximize", toggle_maximize, kFailurePage, kOwnPermission},
};
// clang-format on

inline constexpr CommandArea kArea{"window", kRows};

}  // namespace qv::webshell::commands::window
