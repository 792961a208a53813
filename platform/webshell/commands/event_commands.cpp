// "plugin:event|...": events between pages and the host.
#include "platform/webshell/commands/command_areas.h"
#include "platform/webshell/commands/command_args.h"
#include "platform/webshell/shell_core.h"

namespace qv::webshell::commands {

namespace {

const Json& payload_of(const PageInvocation& call) {
  static const Json kNull;
  const Json& args = args_of(call);
  auto it = args.find("payload");
  return it == args.end() ? kNull : *it;
}

// "target" names a window: its label as text, or {"label": ...}.
[[nodiscard]] Result<std::string> target_of(const PageInvocation& call) {
  const Json& args = args_of(call);
  auto it = args.find("target");
  if (it != args.end()) {
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
      auto label = it->find("label");
      if (label != it->end() && label->is_string()) return label->get<std::string>();
    }
  }
  return std::unexpected("command " + call.command() + ": argument \"target\" must be a window label");
}

}  // namespace

// listen / unlisten also serve the application area's register_listener / remove_listener.
bool run_event_command(ShellCore& core, std::string_view command, PageInvocation& call) {
  auto event = string_arg(call, "event");
  if (!event) {
    if (command != "emit" && command != "emit_to" && command != "listen" && command != "unlisten") return false;
    call.reject(event.error());
    return true;
  }
  if (command == "emit") {
    answer(call, core.emit_event(*event, payload_of(call)));
  } else if (command == "emit_to") {
    auto target = target_of(call);
    if (!target) {
      call.reject(target.error());
    } else {
      answer(call, core.emit_event(*event, payload_of(call), &*target));
    }
  } else if (command == "listen") {
    auto handler = id_arg(call, "handler");
    if (!handler) {
      call.reject(handler.error());
    } else if (!valid_name(*event)) {
      call.reject(invalid_event_name(*event));
    } else {
      core.page_listen(call.window_label(), *event, *handler);
      call.resolve(*handler);
    }
  } else if (command == "unlisten") {
    auto handler = id_arg(call, "eventId");
    if (!handler) {
      call.reject(handler.error());
    } else {
      core.page_unlisten(call.window_label(), *event, *handler);
      call.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace qv::webshell::commands
