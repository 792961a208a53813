// "plugin:app|..." and "plugin:webview|...".
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/commands/shell_json.h"
#include "platform/webshell/shell_core.h"

namespace qv::webshell::commands {

// The version of the shell itself, as `shell_version` answers it.
inline constexpr std::string_view kShellVersion = "1.0.0";

bool run_app_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  const ShellContext& context = core.context();
  if (command == "version") {
    call.resolve(context.version);
  } else if (command == "name") {
    call.resolve(context.product_name);
  } else if (command == "identifier") {
    call.resolve(context.identifier);
  } else if (command == "shell_version") {
    call.resolve(kShellVersion);
  } else if (command == "bundle_type") {
    call.resolve(nullptr);  // not run from an installer package format the shell knows
  } else if (command == "supports_multiple_windows") {
    call.resolve(true);
  } else if (command == "register_listener") {
    return run_event_command(core, "listen", call);
  } else if (command == "remove_listener") {
    return run_event_command(core, "unlisten", call);
  } else {
    return false;
  }
  return true;
}

bool run_webview_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  if (command == "get_all_webviews") {
    Json list = Json::array();
    for (const auto& label : core.window_labels()) {
      Json view = Json::object();
      view["label"] = label;
      view["windowLabel"] = label;
      list.push_back(std::move(view));
    }
    call.resolve(list);
    return true;
  }
  if (command != "webview_position" && command != "webview_size") return false;
  auto label = target_label(core, call, call.webview_label(), "webview");
  if (!label) {
    call.reject(label.error());
  } else if (command == "webview_position") {
    call.resolve(position_json({0, 0}));  // each web view fills its window
  } else {
    answer(call, core.backend().inner_size(*label), size_json);
  }
  return true;
}

}  // namespace qv::webshell::commands
