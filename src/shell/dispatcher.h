// The program's single page-command entry point.
#pragma once

#include "platform/webshell/shell.h"

#include <array>
#include <string_view>

namespace qv::shell {

// The program's whole page interface, matched exactly and in full.
inline constexpr std::array<std::string_view, 15> kPageCommands = {
    "desktop_quit",
    "notify_message",
    "desktop_show_main",
    "desktop_tray_show",
    "desktop_set_unread",
    "desktop_capture_stop",
    "desktop_update_check",
    "desktop_ptt_configure",
    "desktop_capture_start",
    "desktop_update_install",
    "desktop_capture_sources",
    "desktop_notification_hide",
    "desktop_notification_current",
    "notification_permission_state",
    "request_notification_permission",
};

// Routes one admitted call. True when the name is one of the fifteen: the call has been
// answered, or its task will answer it. False otherwise: the call is released unanswered and
// the shell rejects it as not found.
bool handle_invoke(webshell::PageInvocation call);

}  // namespace qv::shell
