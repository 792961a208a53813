// The notification component: registered at start so that the notification-permission
// answers find its state.
#pragma once

#include "platform/components/component_commands.h"
#include "platform/webshell/shell.h"

#include <string>

namespace qv::components {

// The component's shared state (get_state<NotificationState>()). The page-facing permission
// answers are fixed: pages of the program may always show notifications.
struct NotificationState {
  std::string permission = "granted";
};

// The component's page commands and its default permission set (component_commands.h).
// clang-format off
inline constexpr std::string_view kNotificationCommandNames[] = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show"};
inline constexpr std::string_view kNotificationDefaultSet[] = {
    "allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
    "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
    "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
    "allow-create-channel", "allow-permission-state"};
// clang-format on
inline constexpr ComponentCommands kNotificationCommands{"notification", kNotificationCommandNames,
                                                         kNotificationDefaultSet};

class Notification : public webshell::Component {
 public:
  std::string_view name() const override { return kNotificationCommands.component; }
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;
};

}  // namespace qv::components
