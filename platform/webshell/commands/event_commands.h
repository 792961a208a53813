// "plugin:event|...": events between pages and the host.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::event {

// Registers the calling page for an event.
void listen(CommandContext&, PageInvocation&);
// Undoes a registration made by listen.
void unlisten(CommandContext&, PageInvocation&);
// Sends an event with no named target.
void emit(CommandContext&, PageInvocation&);
// Sends an event to a named target.
void emit_to(CommandContext&, PageInvocation&);

// The command names a page may send, each paired with the function that answers it.
inline constexpr CommandRow kRows[] = {
    {"listen", listen},
    {"unlisten", unlisten},
    {"emit", emit},
    {"emit_to", emit_to},
};

// These rows, grouped under the area name "event".
inline constexpr CommandArea kArea{"event", kRows};

}  // namespace qv::webshell::commands::event
