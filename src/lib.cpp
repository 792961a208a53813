/*
 * Puts the shell together on the GTK backend with its launch arguments, builds the application
 * context and runs the shell with it. Reaching the end means the run failed.
 */
#include "src/lib.h"

#include "platform/process/process.h"
#include "platform/webshell/gtk/gtk_backend.h"
#include "src/config/build_values.h"
#include "src/config/context_thread.h"
#include "src/shell/fatal.h"
#include "src/shell/shell_context.h"
#include "src/shell/startup.h"

namespace qv {

void run() {
  webshell::ShellBuilder builder(webshell::gtk::make_backend({.mock_capture_devices = config::mock_capture_devices()}));
  shell::assemble_shell(builder);
  builder.launch_args(platform::own_command_line(), shell::process_working_directory());
  // On the context-creation thread; its failures end the process with 101 there.
  config::AppContext context = config::create_app_context();
  // The builder is consumed here; the string it returns is taken as the run's error and passed to
  // fatal.
  std::string error = std::move(builder).run(shell::make_shell_context(std::move(context)));
  shell::fatal("failed to run Quorvella desktop: " + error);
}

}  // namespace qv
