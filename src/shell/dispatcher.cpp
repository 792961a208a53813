#include "src/shell/dispatcher.h"

#include "src/attention/notification_popup.h"
#include "src/attention/notification_state.h"
#include "src/capture/capture.h"
#include "src/config/access/grants.h"
#include "src/ptt/ptt.h"
#include "src/shell/command_args.h"
#include "src/shell/command_wrappers.h"
#include "src/updates/updates.h"

#include <algorithm>
#include <array>
#include <string_view>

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
  auto state = registered_notification_state(call);
  if (!state) return call.reject(state.error());
  answer_result(call,
                attention::notify_message(call.shell(), std::move(*title), std::move(*body), std::move(*chat_id),
                                          std::move(*icon_url), **state),
                encode_text);
}

void desktop_ptt_configure_command(PageInvocation call) {
  constexpr std::string_view kName = "desktop_ptt_configure";
  auto key = read_text_arg(call, kName, "key");
  if (!key) return call.reject(key.error());
  auto enabled = read_bool_arg(call, kName, "enabled");
  if (!enabled) return call.reject(enabled.error());
  answer_unit(call, ptt::desktop_ptt_configure(call.shell(), *key, *enabled));
}

void desktop_capture_sources_command(PageInvocation call) {
  // Reads nothing of the call: the list is the whole answer, and it never fails.
  call.respond(capture::capture_sources_to_json_text(capture::desktop_capture_sources()));
}

void notification_permission_state_command(PageInvocation call) {
  call.respond(encode_text(attention::notification_permission_state(call.shell())));
}

void request_notification_permission_command(PageInvocation call) {
  call.respond(encode_bool(attention::request_notification_permission(call.shell())));
}

// A handler answers before returning, or (the update commands) hands the call on to work shared
// on the task pool, which answers it later, off the main thread.
struct PageCommand {
  std::string_view name;
  void (*handler)(PageInvocation);
};

// The program's whole page interface, matched exactly and in full. Adding a command is one row
// here and its key in the access rules' own commands (checked below).
constexpr std::array<PageCommand, 15> kPageCommandTable = {{
    {"desktop_quit", desktop_quit_command},
    {"notify_message", notify_message_command},
    {"desktop_show_main", desktop_show_main_command},
    {"desktop_tray_show", desktop_tray_show_command},
    {"desktop_set_unread", desktop_set_unread_command},
    {"desktop_capture_stop", desktop_capture_stop_command},
    {"desktop_update_check", updates::desktop_update_check_command},
    {"desktop_ptt_configure", desktop_ptt_configure_command},
    {"desktop_capture_start", desktop_capture_start_command},
    {"desktop_update_install", updates::desktop_update_install_command},
    {"desktop_capture_sources", desktop_capture_sources_command},
    {"desktop_notification_hide", desktop_notification_hide_command},
    {"desktop_notification_current", desktop_notification_current_command},
    {"notification_permission_state", notification_permission_state_command},
    {"request_notification_permission", request_notification_permission_command},
}};

// The access rules grant exactly the commands this table routes: a granted name missing here
// would be "not found", a routed name missing there could never be called.
constexpr bool table_matches_own_commands() {
  std::array<std::string_view, kPageCommandTable.size()> names{};
  std::ranges::transform(kPageCommandTable, names.begin(), &PageCommand::name);
  std::ranges::sort(names);
  return std::ranges::equal(names, config::kOwnCommands);
}
static_assert(table_matches_own_commands(), "the page-command table and the own command keys differ");

}  // namespace

bool handle_invoke(PageInvocation call) {
  const auto found = std::ranges::find(kPageCommandTable, call.command(), &PageCommand::name);
  if (found == kPageCommandTable.end()) return false;
  found->handler(std::move(call));
  return true;
}

}  // namespace qv::shell
