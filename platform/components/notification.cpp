/*
 * Init registers a fresh NotificationState with the shell, so permission answers can find it;
 * settings are ignored.
 */
#include "platform/components/notification.h"

namespace qv::components {

webshell::Result<> Notification::init(const webshell::ShellHandle& shell, const webshell::Json* /*settings*/) {
  shell.manage_state<NotificationState>(std::make_shared<NotificationState>());
  return {};
}

}  // namespace qv::components
