// The shell's start values made from the application context.
#pragma once

#include "platform/webshell/shell.h"
#include "src/config/app_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// The shell serves the program's own content as "qvapp://localhost/<path>": this host under
// the shell's own scheme.
inline constexpr std::string_view kAppHost = "localhost";

// One configured window as the shell makes it; nothing for a window not created at start
// or whose page address cannot be written.
std::optional<webshell::ConfiguredWindow> configured_window(const config::WindowDefinition& definition);

// Windows, component settings, page scripts, icon, admission by the access rules, the
// embedded assets and the failure page. The context's parts that the shell keeps live as long as the shell.
webshell::ShellContext make_shell_context(config::AppContext context);

// MIME type of an embedded asset by its file extension.
std::string asset_mime_type(std::string_view path);

}  // namespace qv::shell
