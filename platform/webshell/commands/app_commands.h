// "plugin:app|...": what the application is, and the area's listeners (the event area's).
#pragma once

#include "platform/webshell/commands/command_row.h"
#include "platform/webshell/commands/event_commands.h"

namespace qv::webshell::commands::app {

// The area's handlers; each answers from the context alone, and several ignore it.
void version(CommandContext&, PageInvocation&);
void name(CommandContext&, PageInvocation&);
void shell_version(CommandContext&, PageInvocation&);
void identifier(CommandContext&, PageInvocation&);
void bundle_type(CommandContext&, PageInvocation&);
void supports_multiple_windows(CommandContext&, PageInvocation&);

// register_listener and remove_listener are served by the event area's listen and unlisten, so
// app-area subscriptions reach the same page_listen and page_unlisten. Every row keeps the default
// flags: each is in the area's default set, and none is open to the failure page.
inline constexpr CommandRow kRows[] = {
    {"version", version},
    {"name", name},
    {"shell_version", shell_version},
    {"identifier", identifier},
    {"bundle_type", bundle_type},
    {"register_listener", event::listen},
    {"remove_listener", event::unlisten},
    {"supports_multiple_windows", supports_multiple_windows},
};

inline constexpr CommandArea kArea{"app", kRows};

}  // namespace qv::webshell::commands::app
