/*
 * Releases one of a page's resources by id. The id is taken from the table under the calling web
 * view's label, PageObjects is told of the release, and the page then gets null.
 */
#include "platform/webshell/commands/resources_commands.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"

namespace qv::webshell::commands::resources {

void close(CommandContext& context, PageInvocation& call) {
  auto rid = id_arg(call, "rid");
  if (!rid) return call.reject(rid.error());
  PageObjects& objects = context.page_objects();
  auto taken = objects.table().take(*rid, call.webview_label());
  if (!taken) return call.reject(taken.error());
  objects.released(context, *taken);
  call.resolve(nullptr);
}

}  // namespace qv::webshell::commands::resources
