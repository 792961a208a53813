// "plugin:image|...": the images pages make for menu and tray icons.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::image {

void make(CommandContext&, PageInvocation&);
void from_bytes(CommandContext&, PageInvocation&);
void from_path(CommandContext&, PageInvocation&);
void rgba(CommandContext&, PageInvocation&);
void size(CommandContext&, PageInvocation&);

// clang-format off
inline constexpr CommandRow kRows[] = {
    {"new", make},
    {"from_bytes", from_bytes},
    {"from_path", from_path},
    {"rgba", rgba},
    {"size", size},
};
// clang-format on

inline constexpr CommandArea kArea{"image", kRows};

}  // namespace qv::webshell::commands::image
