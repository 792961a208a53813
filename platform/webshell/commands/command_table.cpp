/*
 * Finds areas and their rows in kCommandAreas by linear search, after a compile-time check that no
 * lookup can be ambiguous.
 */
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
  // The areas must stand in strictly ascending name order: sorted, with no two neighbours equal,
  // so a second copy of an area fails the check too.
  return std::ranges::is_sorted(kCommandAreas, {}, &CommandArea::name) &&
         std::ranges::adjacent_find(kCommandAreas, {}, &CommandArea::name) == kCommandAreas.end();
}
static_assert(names_are_unique(), "an area or a command of an area stands twice in the command table");

}  // namespace

const CommandArea* find_area(std::string_view name) {
  // std::ranges::find stops at the first match; the static_assert above makes that match the only
  // one.
  const auto found = std::ranges::find(kCommandAreas, name, &CommandArea::name);
  return found == kCommandAreas.end() ? nullptr : &*found;
}

const CommandRow* find_command(const CommandArea& area, std::string_view name) {
  const auto found = std::ranges::find(area.rows, name, &CommandRow::name);
  return found == area.rows.end() ? nullptr : &*found;
}

}  // namespace qv::webshell::commands
