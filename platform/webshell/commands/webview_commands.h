// "plugin:webview|...": the web views, one filling each window.
#pragma once

#include "platform/webshell/commands/command_row.h"

namespace qv::webshell::commands::webview {

void get_all_webviews(CommandContext&, PageInvocation&);
void webview_position(CommandContext&, PageInvocation&);
void webview_size(CommandContext&, PageInvocation&);

// Each command name maps to the handler of the same name.
inline constexpr CommandRow kRows[] = {
    {"get_all_webviews", get_all_webviews},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
};

// The area name "webview" selects these rows for "plugin:webview|..." calls.
inline constexpr CommandArea kArea{"webview", kRows};

}  // namespace qv::webshell::commands::webview
