// The shell's own command areas as one table: "plugin:<area>|<name>" calls are served by the row of
// that name in that area (each area's rows stand in its own header), found by lookup. Their arguments
// and answers are documented in platform/webshell/scripts/README.md.
//
// The program builds its access rules from this table when it compiles: the granted "plugin:" keys,
// the areas' permission manifests and what the shell's failure page may call
// (src/config/access/shell_commands.h).
#pragma once

#include "platform/webshell/commands/app_commands.h"
#include "platform/webshell/commands/command_row.h"
#include "platform/webshell/commands/event_commands.h"
#include "platform/webshell/commands/image_commands.h"
#include "platform/webshell/commands/menu_commands.h"
#include "platform/webshell/commands/path_commands.h"
#include "platform/webshell/commands/resources_commands.h"
#include "platform/webshell/commands/tray_commands.h"
#include "platform/webshell/commands/webview_commands.h"
#include "platform/webshell/commands/window_commands.h"

#include <array>
#include <optional>

namespace qv::webshell::commands {

// In the order of the areas' names.
inline constexpr std::array<CommandArea, 9> kCommandAreas = {
    app::kArea,       event::kArea, image::kArea,   menu::kArea,   path::kArea,
    resources::kArea, tray::kArea,  webview::kArea, window::kArea,
};

// A shell command's key "plugin:<area>|<name>" in its two parts (without a "|", the name is empty);
// none for a key that does not begin with "plugin:".
struct PluginKey {
  std::string_view area;
  std::string_view name;
};
constexpr std::optional<PluginKey> split_plugin_key(std::string_view key) {
  constexpr std::string_view kPlugin = "plugin:";
  if (!key.starts_with(kPlugin)) return std::nullopt;
  key.remove_prefix(kPlugin.size());
  const size_t bar = key.find('|');
  return PluginKey{key.substr(0, bar), bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1)};
}

// The area of that name, or null.
const CommandArea* find_area(std::string_view name);
// The area's row of that name, or null.
const CommandRow* find_command(const CommandArea& area, std::string_view name);

}  // namespace qv::webshell::commands
