/*
 * Serves the event area's calls: subscribing and unsubscribing a page's handler under its window's
 * label, and emitting an event to every listening page or to one window. Arguments are read with
 * area_args' readers. emit and emit_to share send, which uses the payload text the bridge kept in
 * preference to the parsed arguments.
 */
#include "platform/webshell/commands/event_commands.h"

#include "platform/webshell/command_context.h"
#include "platform/webshell/commands/area_args.h"
#include "platform/webshell/names.h"

namespace qv::webshell::commands::event {

namespace {

const Json& payload_of(const PageInvocation& call) {
  // A missing payload is sent as JSON null; the static keeps the returned reference valid.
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
    // "target": "main" and "target": {"label": "main"} both give "main"; any other shape, or a
    // non-string label, is refused.
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
      auto label = it->find("label");
      if (label != it->end() && label->is_string()) return label->get<std::string>();
    }
  }
  return std::unexpected("command " + call.command() + ": argument \"target\" must be a window label");
}

// To every page that listens, or to `target`'s only. The payload goes on as the page wrote it,
// when the bridge kept it so.
void send(CommandContext& context, PageInvocation& call, const std::string& event, const std::string* target) {
  // The bridge keeps the payload text only for the commands of passes_payload, so the page's own
  // JSON goes on without being rebuilt; otherwise the parsed "payload" member is sent.
  if (const JsonText* text = call.payload_text())
    answer(call, context.emit_page_payload(event, *text, target));
  else
    answer(call, context.emit_event(event, payload_of(call), target));
}

}  // namespace

void listen(CommandContext& context, PageInvocation& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.reject(event.error());
  auto handler = id_arg(call, "handler");
  if (!handler) return call.reject(handler.error());
  // The name is checked after both arguments are read, so a bad name is reported only when event
  // and handler are well typed.
  if (!valid_name(*event)) return call.reject(invalid_event_name(*event));
  context.page_listen(call.window_label(), *event, *handler);
  // Resolves with the handler id the page gave.
  call.resolve(*handler);
}

void unlisten(CommandContext& context, PageInvocation& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.reject(event.error());
  auto handler = id_arg(call, "eventId");
  // Unsubscribing reads the id from "eventId", not "handler", and does not check the event name.
  if (!handler) return call.reject(handler.error());
  context.page_unlisten(call.window_label(), *event, *handler);
  call.resolve(nullptr);
}

void emit(CommandContext& context, PageInvocation& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.reject(event.error());
  send(context, call, *event, nullptr);
}

void emit_to(CommandContext& context, PageInvocation& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.reject(event.error());
  auto target = target_of(call);
  if (!target) return call.reject(target.error());
  // The target points at a local that lives until send returns; emit passes null instead, which
  // sends to every listening page.
  send(context, call, *event, &*target);
}

}  // namespace qv::webshell::commands::event
