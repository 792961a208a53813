#include "src/shell/dispatcher.h"

#include "src/attention/notification_popup.h"
#include "src/attention/notification_state.h"
#include "src/capture/capture.h"
#include "src/ptt/ptt.h"
#include "src/shell/command_args.h"
#include "src/shell/command_wrappers.h"
#include "src/updates/updates.h"

#include <memory>

namespace qv::shell {

using webshell::PageInvocation;

namespace {

void notify_message_command(PageInvocation call) {
  constexpr std::string_view kName = "notify_message";
  auto title = read_text_arg(call, kName, "title");
  if (!title) return call.reject(title.error());
  auto body = read_text_arg(call, kName, "body");
  if (!body) return call.reject(body.error());
  auto chat_id = read_optional_text_arg(call, kName, "chatId");
  if (!chat_id) return call.reject(chat_id.error());
  auto icon_url = read_optional_text_arg(call, kName, "iconUrl");
  if (!icon_url) return call.reject(icon_url.error());
  auto state = call.shell().get_state<attention::DesktopNotificationState>();
  if (!state) return call.reject("the notification state is not registered");
  auto shown = attention::notify_message(call.shell(), std::move(*title), std::move(*body), std::move(*chat_id),
                                         std::move(*icon_url), *state);
  if (shown) {
    call.respond(encode_text(*shown));
  } else {
    call.reject(shown.error());
  }
}

void desktop_ptt_configure_command(PageInvocation call) {
  constexpr std::string_view kName = "desktop_ptt_configure";
  auto key = read_text_arg(call, kName, "key");
  if (!key) return call.reject(key.error());
  auto enabled = read_bool_arg(call, kName, "enabled");
  if (!enabled) return call.reject(enabled.error());
  auto configured = ptt::desktop_ptt_configure(call.shell(), *key, *enabled);
  if (configured) {
    call.respond(encode_null());
  } else {
    call.reject(configured.error());
  }
}

void desktop_capture_sources_command(PageInvocation call) {
  // Reads nothing of the call: the list is the whole answer, and it never fails.
  call.respond(capture::capture_sources_to_json_text(capture::desktop_capture_sources()));
}

// Tasks are copyable functions; the invocation itself moves in through a shared holder.
void start_task(PageInvocation call, void (*task)(PageInvocation)) {
  auto holder = std::make_shared<PageInvocation>(std::move(call));
  holder->shell().spawn_task([holder, task] { task(std::move(*holder)); });
}

}  // namespace

bool handle_invoke(PageInvocation call) {
  const std::string name = call.command();
  if (name == "desktop_quit") {
    desktop_quit_command(std::move(call));
  } else if (name == "notify_message") {
    notify_message_command(std::move(call));
  } else if (name == "desktop_show_main") {
    desktop_show_main_command(std::move(call));
  } else if (name == "desktop_tray_show") {
    desktop_tray_show_command(std::move(call));
  } else if (name == "desktop_set_unread") {
    desktop_set_unread_command(std::move(call));
  } else if (name == "desktop_capture_stop") {
    desktop_capture_stop_command(std::move(call));
  } else if (name == "desktop_update_check") {
    start_task(std::move(call), updates::desktop_update_check_task);
  } else if (name == "desktop_ptt_configure") {
    desktop_ptt_configure_command(std::move(call));
  } else if (name == "desktop_capture_start") {
    desktop_capture_start_command(std::move(call));
  } else if (name == "desktop_update_install") {
    start_task(std::move(call), updates::desktop_update_install_task);
  } else if (name == "desktop_capture_sources") {
    desktop_capture_sources_command(std::move(call));
  } else if (name == "desktop_notification_hide") {
    desktop_notification_hide_command(std::move(call));
  } else if (name == "desktop_notification_current") {
    desktop_notification_current_command(std::move(call));
  } else if (name == "notification_permission_state") {
    call.respond(encode_text(attention::notification_permission_state(call.shell())));
  } else if (name == "request_notification_permission") {
    call.respond(encode_bool(attention::request_notification_permission(call.shell())));
  } else {
    return false;
  }
  return true;
}

}  // namespace qv::shell
