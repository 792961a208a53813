// "plugin:path|...": lexical path operations and the user's directories by the XDG rules.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::path {

// Each handler returns nothing; its result or error reaches the page through the PageInvocation it
// is given.
void resolve_directory(CommandContext&, PageInvocation&);
void resolve(CommandContext&, PageInvocation&);
void normalize(CommandContext&, PageInvocation&);
void join(CommandContext&, PageInvocation&);
void dirname(CommandContext&, PageInvocation&);
void extname(CommandContext&, PageInvocation&);
void basename(CommandContext&, PageInvocation&);
void is_absolute(CommandContext&, PageInvocation&);

// A page's command name is matched against these strings, and each one is identical to its
// handler's name.
inline constexpr CommandRow kRows[] = {
    {"resolve_directory", resolve_directory},
    {"resolve", resolve},
    {"normalize", normalize},
    {"join", join},
    {"dirname", dirname},
    {"extname", extname},
    {"basename", basename},
    {"is_absolute", is_absolute},
};

// The area name "path" is the part between "plugin:" and the bar in a command's full name.
inline constexpr CommandArea kArea{"path", kRows};

}  // namespace qv::webshell::commands::path
