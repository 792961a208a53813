/*
 * Turns page calls into calls of the attention and capture code. Each wrapper takes the
 * PageInvocation by value and reads its arguments with the command_args readers. The first bad
 * argument rejects the call with the reader's error; otherwise the body runs and the call is
 * answered through respond, reject, answer_result or answer_unit. The capture start moves the call
 * into a shared holder so that its asynchronous completion can answer later. The
 * current-notification command gets the component's state through registered_notification_state,
 * which turns an empty lookup into rejection text.
 */
#include "src/shell/command_wrappers.h"

#include "src/attention/notification_popup.h"
#include "src/attention/notification_state.h"
#include "src/attention/tray_popup.h"
#include "src/attention/unread_badge.h"
#include "src/capture/capture.h"
#include "src/shell/command_args.h"

namespace qv::shell {

using webshell::PageInvocation;

// An empty result from get_state becomes the error text; otherwise the same pointer is handed back
// to the caller.
webshell::Result<std::shared_ptr<attention::DesktopNotificationState>> registered_notification_state(
    const PageInvocation& call) {
  auto state = call.shell().get_state<attention::DesktopNotificationState>();
  if (!state) return std::unexpected("the notification state is not registered");
  return state;
}

void desktop_quit_command(PageInvocation call) {
  // Exit is requested first, and the call is still answered with null afterwards.
  call.shell().exit_app(0);
  call.respond(encode_null());
}

void desktop_show_main_command(PageInvocation call) {
  attention::desktop_show_main(call.shell());
  call.respond(encode_null());
}

void desktop_tray_show_command(PageInvocation call) {
  answer_result(call, attention::desktop_tray_show(call.shell()), encode_bool);
}

void desktop_set_unread_command(PageInvocation call) {
  // The count must read as an unsigned 32-bit value; a failed read rejects the call and the unread
  // body is never run.
  auto count = read_u32_arg(call, "desktop_set_unread", "count");
  if (!count) return call.reject(count.error());
  answer_unit(call, attention::desktop_set_unread(call.shell(), *count));
}

void desktop_capture_stop_command(PageInvocation call) {
  // A running capture sees the changed number at its next frame and stops.
  capture::capture_state(call.shell())->advance();
  call.respond(encode_null());
}

void desktop_capture_start_command(PageInvocation call) {
  auto source_id = read_text_arg(call, "desktop_capture_start", "sourceId");
  if (!source_id) return call.reject(source_id.error());
  // Answered from the session's thread once the capture runs: the main thread is not held while
  // the desktop's dialog asks the user what to share.
  auto holder = std::make_shared<PageInvocation>(std::move(call));
  // The lambda copies the shared holder, which keeps the moved call alive until the callback
  // fires; `call` itself is moved from, so only *holder may answer.
  capture::desktop_capture_start_async(holder->shell(), *source_id,
                                       [holder](Result<> started) { answer_unit(*holder, std::move(started)); });
}

void desktop_notification_hide_command(PageInvocation call) {
  attention::desktop_notification_hide(call.shell());
  call.respond(encode_null());
}

void desktop_notification_current_command(PageInvocation call) {
  auto state = registered_notification_state(call);
  if (!state) return call.reject(state.error());
  auto current = attention::desktop_notification_current(**state);
  // Null when no notification is current; otherwise the payload as compact JSON text (indent -1),
  // without ASCII escaping, with invalid UTF-8 replaced instead of throwing.
  call.respond(current ? attention::notification_payload_to_json(*current).dump(
                             -1, ' ', false, webshell::Json::error_handler_t::replace)
                       : encode_null());
}

}  // namespace qv::shell
