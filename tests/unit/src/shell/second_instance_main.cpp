// A second launch of the program on the headless shell, as its own process: the tests start it
// while a first instance runs and expect it to hand over and end with 0 before any window.
// (A fork of the test process would inherit the first instance's threads mid-allocation.)
#include "platform/webshell/headless/test_shell.h"
#include "src/config/app_context.h"
#include "src/shell/shell_context.h"
#include "src/shell/startup.h"

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ::setenv("HOME", argv[1], 1);
  qv::webshell::headless::TestShell second(
      qv::shell::make_shell_context(qv::config::build_app_context(qv::config::make_asset_table())));
  qv::shell::assemble_shell(second.builder());
  second.builder().launch_args({"/usr/bin/quorvella", "--autostart"}, "/tmp");
  (void)second.start();
  // Reaching this line means the hand-over did not end the process.
  std::_Exit(3);
}
