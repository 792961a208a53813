// The eight page commands that reach their body through a wrapper of their own: each reads its
// arguments by the argument rule, runs the body and answers the call exactly once.
#pragma once

#include "platform/webshell/shell.h"

#include <memory>

namespace qv::attention {
class DesktopNotificationState;
}

namespace qv::shell {

void desktop_quit_command(webshell::PageInvocation call);
void desktop_show_main_command(webshell::PageInvocation call);
void desktop_tray_show_command(webshell::PageInvocation call);
void desktop_set_unread_command(webshell::PageInvocation call);
void desktop_capture_stop_command(webshell::PageInvocation call);
void desktop_capture_start_command(webshell::PageInvocation call);
void desktop_notification_hide_command(webshell::PageInvocation call);
void desktop_notification_current_command(webshell::PageInvocation call);

// The notification component's shared state, or the rejection text when it is missing.
[[nodiscard]] webshell::Result<std::shared_ptr<attention::DesktopNotificationState>> registered_notification_state(
    const webshell::PageInvocation& call);

}  // namespace qv::shell
