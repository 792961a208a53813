#include "platform/webshell/commands/command_table.h"

#include <algorithm>

namespace qv::webshell::commands {

namespace {

// One row of each name in an area: a lookup could not reach a second.
constexpr bool names_are_unique() {
  for (const CommandArea& area : kCommandAreas) {
    for (size_t i = 0; i < area.rows.size(); ++i) {
      for (size_t j = i + 1; j < area.rows.size(); ++j) {
        if (area.rows[i].name == area.rows[j].name) return false;
      }
    }
  }
  return std::ranges::is_sorted(kCommandAreas, {}, &CommandArea::name) &&
         std::ranges::adjacent_find(kCommandAreas, {}, &CommandArea::name) == kCommandAreas.end();
}
static_assert(names_are_unique(), "an area or a command of an area stands twice in the command table");

}  // namespace

const CommandArea* find_area(std::string_view name) {
  const auto found = std::ranges::find(kCommandAreas, name, &CommandArea::name);
  return found == kCommandAreas.end() ? nullptr : &*found;
}

const CommandRow* find_command(const CommandArea& area, std::string_view name) {
  const auto found = std::ranges::find(area.rows, name, &CommandRow::name);
  return found == area.rows.end() ? nullptr : &*found;
}

std::optional<PluginKey> split_plugin_key(std::string_view key) {
  static constexpr std::string_view kPlugin = "plugin:";
  if (!key.starts_with(kPlugin)) return std::nullopt;
  key.remove_prefix(kPlugin.size());
  const size_t bar = key.find('|');
  return PluginKey{key.substr(0, bar), bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1)};
}

bool failure_page_may_call(std::string_view key) {
  const auto parts = split_plugin_key(key);
  const CommandArea* area = parts ? find_area(parts->area) : nullptr;
  const CommandRow* row = area ? find_command(*area, parts->name) : nullptr;
  return row && row->failure_page;
}

}  // namespace qv::webshell::commands
