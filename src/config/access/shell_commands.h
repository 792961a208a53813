#pragma once
// The commands of the shell's own areas as the access rules carry them: those the shell serves (its
// command table, platform/webshell/commands/command_table.h) and those only the areas' permission
// manifests name. The granted "plugin:" keys (grants.cpp) and the areas' manifests (manifests.cpp)
// are made from this list when the program compiles, so each command's name is written once: in the
// shell's table, or below.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/webshell/commands/command_table.h"

namespace qv::config {

struct ShellCommand {
  std::string_view area;  // "window" of "plugin:window|minimize", manifest "core:window"
  std::string_view name;
  bool served = true;         // the shell's table has it
  bool default_set = true;    // its area's default permission set allows it
  bool failure_page = false;  // the shell's failure page may call it (the table's column)
};

// The manifests' commands that nobody serves, by area. Of them only `internal_toggle_devtools` stands
// in its area's default set, and so is granted: its calls are admitted and then refused as not found.
namespace shell_commands_detail {
struct Unserved {
  std::string_view area;
  std::span<const std::string_view> in_default_set;  // in the set's stored order, after the served
  std::span<const std::string_view> others;
};
// clang-format off
inline constexpr std::string_view kApp[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility"};
inline constexpr std::string_view kWebviewDefault[] = {"internal_toggle_devtools"};
inline constexpr std::string_view kWebview[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"};
// Actions, then setters.
inline constexpr std::string_view kWindow[] = {
    "center", "create", "destroy", "hide", "maximize", "request_user_attention", "show", "start_resize_dragging",
    "unmaximize", "unminimize",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces"};
// clang-format on
inline constexpr Unserved kUnserved[] = {
    {"app", {}, kApp},
    {"webview", kWebviewDefault, kWebview},
    {"window", {}, kWindow},
};

constexpr std::size_t command_count() {
  std::size_t n = 0;
  for (const auto& area : webshell::commands::kCommandAreas) n += area.rows.size();
  for (const Unserved& unserved : kUnserved) n += unserved.in_default_set.size() + unserved.others.size();
  return n;
}
}  // namespace shell_commands_detail

// The shell's areas, in the table's order (that of their names).
inline constexpr std::array<std::string_view, webshell::commands::kCommandAreas.size()> kShellAreas = [] {
  std::array<std::string_view, webshell::commands::kCommandAreas.size()> names{};
  std::ranges::transform(webshell::commands::kCommandAreas, names.begin(), &webshell::commands::CommandArea::name);
  return names;
}();

// Every command of the areas' manifests, area by area: first those the shell serves, in the table's
// order, then those it does not. An area's default set is its commands with `default_set`, in this
// order (the set's stored order).
inline constexpr auto kShellCommands = [] {
  using namespace shell_commands_detail;
  std::array<ShellCommand, command_count()> all{};
  std::size_t at = 0;
  for (const auto& area : webshell::commands::kCommandAreas) {
    for (const auto& row : area.rows)
      all[at++] = ShellCommand{area.name, row.name, true, row.default_set, row.failure_page};
    for (const Unserved& unserved : kUnserved) {
      if (unserved.area != area.name) continue;
      for (std::string_view name : unserved.in_default_set) all[at++] = ShellCommand{area.name, name, false, true};
      for (std::string_view name : unserved.others) all[at++] = ShellCommand{area.name, name, false, false};
    }
  }
  return all;
}();

// The program grants pages each area's default set, and the commands the shell serves outside it
// (allowed by permissions of their own: the window actions a page's own title bar needs).
constexpr bool is_granted(const ShellCommand& command) { return command.default_set || command.served; }
inline constexpr std::size_t kGrantedShellCommandCount = std::ranges::count_if(kShellCommands, is_granted);

// Whether the shell's failure page may call the command of this key ("plugin:window|minimize"), by the
// table's word for it.
constexpr bool failure_page_may_call(std::string_view key) {
  const auto parts = webshell::commands::split_plugin_key(key);
  return parts && std::ranges::any_of(kShellCommands, [&](const ShellCommand& command) {
           return command.failure_page && command.area == parts->area && command.name == parts->name;
         });
}

namespace shell_commands_detail {
// Each command stands once, in an area of the shell's (a misspelt area would leave it out).
constexpr bool each_command_once() {
  if (kShellCommands.back().name.empty()) return false;
  for (std::size_t i = 0; i < kShellCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kShellCommands.size(); ++j) {
      if (kShellCommands[i].area == kShellCommands[j].area && kShellCommands[i].name == kShellCommands[j].name)
        return false;
    }
  }
  return true;
}
static_assert(each_command_once(), "a command of the shell's areas stands twice, or in no area of the shell's");
}  // namespace shell_commands_detail

}  // namespace qv::config
