// Putting the shell together: its six components in order, the program's shared state, the
// page-command handler and the setup routine. Nothing visible happens here.
#pragma once

#include "platform/webshell/shell.h"

#include <string>
#include <vector>

namespace qv::shell {

inline constexpr std::string_view kAutostartArgument = "--autostart";

// Single instance (hand-over to on_second_instance), start at login ("--autostart"), deep links,
// notifications, updates, process control; an empty DesktopNotificationState; handle_invoke;
// setup_shell.
void assemble_shell(webshell::ShellBuilder& builder);

// The process's working directory (empty when unknown).
std::string process_working_directory();

}  // namespace qv::shell
