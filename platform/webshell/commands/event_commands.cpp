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
  if (command == "emit" || command == "emit_to") {
    std::optional<std::string> target;
    if (command == "emit_to") {
      auto label = target_of(call);
      if (!label) {
        call.reject(label.error());
        return true;
      }
      target = std::move(*label);
    }
    // The payload goes on as the page wrote it, when the bridge kept it so.
    const std::string* to = target ? &*target : nullptr;
    if (const JsonText* text = call.payload_text())
      answer(call, core.emit_page_payload(*event, *text, to));
    else
      answer(call, core.emit_event(*event, payload_of(call), to));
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
