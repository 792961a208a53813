// Start at login: an XDG autostart entry that starts the executable with the launch arguments.
#pragma once

#include "platform/webshell/shell.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::components {

class Autostart : public webshell::Component, public std::enable_shared_from_this<Autostart> {
 public:
  // `args` follow the executable's path in the entry's command.
  explicit Autostart(std::vector<std::string> args);

  std::string_view name() const override { return "autostart"; }
  // Takes the application identifier (the entry's file name) from the shell's context and
  // registers the component as its own state (get_state<Autostart>()).
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;

  // Enabled when the entry exists, is not hidden and starts this executable with the arguments.
  [[nodiscard]] webshell::Result<bool> is_enabled() const;
  [[nodiscard]] webshell::Result<> enable() const;
  // Removing an entry that does not exist is no failure.
  [[nodiscard]] webshell::Result<> disable() const;

  // ~/.config/autostart/<identifier>.desktop (honouring XDG_CONFIG_HOME).
  [[nodiscard]] webshell::Result<std::filesystem::path> entry_path() const;
  // The entry's text for this executable.
  [[nodiscard]] webshell::Result<std::string> entry_text() const;

 private:
  std::string identifier_;
  std::vector<std::string> args_;
};

}  // namespace qv::components
