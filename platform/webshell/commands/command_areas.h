// The command areas the shell itself offers to pages ("plugin:<area>|<command>").
// Their arguments and answers are documented in platform/webshell/scripts/README.md.
#pragma once

#include "platform/webshell/shell.h"

#include <string_view>

namespace qv::webshell {
class ShellCore;
}

namespace qv::webshell::commands {

// event, window, app, webview, path, resources, image, menu, tray.
bool offers_area(std::string_view area);

// Runs `command` of `area` (one that offers_area names) for the call; false when the area has
// no such command (the call is then still unanswered). Called on the main thread.
bool run(ShellCore& core, std::string_view area, std::string_view command, PageInvocation& call);

bool run_event_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_window_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_app_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_webview_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_path_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_resources_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_image_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_menu_command(ShellCore& core, std::string_view command, PageInvocation& call);
bool run_tray_command(ShellCore& core, std::string_view command, PageInvocation& call);

}  // namespace qv::webshell::commands
