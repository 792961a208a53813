#include "platform/components/updates/hand_over.h"

#include <spawn.h>

#include <cstring>

extern char** environ;

namespace qv::components {

webshell::Result<> start_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return {};
}

HandOver shell_hand_over(const webshell::ShellHandle& shell) {
  return [shell](const std::string& program, const std::vector<std::string>& args) {
    // On the main thread the loop cannot end before the new program has started, and exit_app
    // has run the components' clean-up (the single-instance socket is free) before it starts.
    (void)shell.run_on_main([&]() -> webshell::Result<> {
      shell.exit_app(0);
      (void)start_program(program, args);
      return {};
    });
  };
}

}  // namespace qv::components
