#include "platform/webshell/commands/app_commands.h"

#include "platform/webshell/command_context.h"

namespace qv::webshell::commands::app {

namespace {

// The version of the shell itself, as `shell_version` answers it.
inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace

void version(CommandContext& context, PageInvocation& call) { call.resolve(context.version()); }
void name(CommandContext& context, PageInvocation& call) { call.resolve(context.product_name()); }
void shell_version(CommandContext&, PageInvocation& call) { call.resolve(kShellVersion); }
void identifier(CommandContext& context, PageInvocation& call) { call.resolve(context.identifier()); }
// Not run from an installer package format the shell knows.
void bundle_type(CommandContext&, PageInvocation& call) { call.resolve(nullptr); }
void supports_multiple_windows(CommandContext&, PageInvocation& call) { call.resolve(true); }

}  // namespace qv::webshell::commands::app
