// "plugin:resources|...": a page lets go of what it made.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::resources {

void close(CommandContext&, PageInvocation&);

inline constexpr CommandRow kRows[] = {
    {"close", close},
};

inline constexpr CommandArea kArea{"resources", kRows};

}  // namespace qv::webshell::commands::resources
