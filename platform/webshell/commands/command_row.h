// One row of the shell's command table (command_table.h): a command of one of the shell's own areas
// ("plugin:<area>|<name>"), the function that serves it, and what the access rules need to know of
// it. Each area's rows stand in the area's own header (<area>_commands.h).
//
// Light on purpose: the program reads the table when it compiles, to build its access rules from it
// (src/config/access/shell_commands.h), and needs none of the shell's types for that.
#pragma once

#include <span>
#include <string_view>

namespace qv::webshell {
class CommandContext;
class PageInvocation;
}  // namespace qv::webshell

namespace qv::webshell::commands {

// Serves one admitted call on the main thread: answers it, or hands it on to what will.
using CommandHandler = void (*)(CommandContext&, PageInvocation&);

struct CommandRow {
  std::string_view name;
  CommandHandler run;
  // Whether the shell's failure page may call it (on its own window only).
  bool failure_page = false;
  // Whether its area's default permission set allows it (an area's rows stand in that set's order);
  // the others are allowed by a permission of their own.
  bool default_set = true;
};

// Words for the two flags, so that a row reads as what it says.
inline constexpr bool kFailurePage = true;
inline constexpr bool kOwnPermission = false;

struct CommandArea {
  std::string_view name;  // "window" of "plugin:window|minimize"
  std::span<const CommandRow> rows;
};

}  // namespace qv::webshell::commands
