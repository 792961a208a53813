/*
 * Wires the desktop shell together on a ShellBuilder: the components, the shared notification
 * state, the page-command handler and the setup callback are handed to the builder in one fixed
 * sequence, and a separate helper reports the current directory.
 */
#include "src/shell/startup.h"

#include "platform/components/autostart.h"
#include "platform/components/deep_link.h"
#include "platform/components/notification.h"
#include "platform/components/process.h"
#include "platform/components/single_instance.h"
#include "platform/components/updates/updater.h"
#include "src/attention/notification_state.h"
#include "src/shell/deep_links.h"
#include "src/shell/dispatcher.h"
#include "src/shell/setup.h"

#include <filesystem>

namespace qv::shell {

void assemble_shell(webshell::ShellBuilder& builder) {
  builder.add_component(std::make_shared<components::SingleInstance>(on_second_instance));
  builder.add_component(
      std::make_shared<components::Autostart>(std::vector<std::string>{std::string(kAutostartArgument)}));
  builder.add_component(std::make_shared<components::DeepLink>());
  builder.add_component(std::make_shared<components::Notification>());
  builder.add_component(std::make_shared<components::Updater>(QV_APP_VERSION));
  builder.add_component(std::make_shared<components::Process>());
  builder.manage_state(std::make_shared<attention::DesktopNotificationState>());
  builder.invoke_handler(handle_invoke);
  builder.setup(setup_shell);
}

std::string process_working_directory() {
  std::error_code ec;
  // The error_code overload of current_path reports failure through ec instead of throwing, so a
  // removed or unreadable directory yields an empty string rather than an exception.
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace qv::shell
