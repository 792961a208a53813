/*
 * Maps an area name to its runner and hands a call to it. offers_area and run share runner_of, so
 * run reaches exactly the areas that offers_area names.
 */
#include "platform/webshell/commands/command_areas.h"

namespace qv::webshell::commands {

namespace {

using Runner = bool (*)(ShellCore&, std::string_view, PageInvocation&);

Runner runner_of(std::string_view area) {
  if (area == "event") return run_event_command;
  if (area == "window") return run_window_command;
  if (area == "app") return run_app_command;
  if (area == "webview") return run_webview_command;
  if (area == "path") return run_path_command;
  if (area == "resources") return run_resources_command;
  if (area == "image") return run_image_command;
  if (area == "menu") return run_menu_command;
  if (area == "tray") return run_tray_command;
  return nullptr;
}

}  // namespace

bool offers_area(std::string_view area) { return runner_of(area) != nullptr; }

bool run(ShellCore& core, std::string_view area, std::string_view command, PageInvocation& call) {
  const Runner runner = runner_of(area);
  // An unknown area and a runner that has no such command both give false, and the call is left
  // unanswered for the caller to settle.
  return runner && runner(core, command, call);
}

}  // namespace qv::webshell::commands
