// The last step of an installation on this system: the shell's clean-up, then the new program
// started with the launch arguments, then the end of the process with 0.
#pragma once

#include "platform/components/updates/updater.h"

namespace qv::components {

// Starts `program` with `args` (argv[0] is `program`), no shell, no inherited descriptors beyond
// the standard three. The error is the system's text.
[[nodiscard]] webshell::Result<> start_program(const std::string& program, const std::vector<std::string>& args);

// Ends the shell through `exit_app(0)`, whose clean-up runs the components' `on_exit` (so the
// single-instance socket is free for the new process), then starts the program before the loop ends.
HandOver shell_hand_over(const webshell::ShellHandle& shell);

}  // namespace qv::components
