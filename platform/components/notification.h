// The notification component: registered at start so that the notification-permission
// answers find its state.
#pragma once

#include "platform/webshell/shell.h"

#include <string>

namespace qv::components {

// The component's shared state (get_state<NotificationState>()). The page-facing permission
// answers are fixed: pages of the program may always show notifications.
struct NotificationState {
  std::string permission = "granted";
};

class Notification : public webshell::Component {
 public:
  std::string_view name() const override { return "notification"; }
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;
};

}  // namespace qv::components
