// Start at login: an XDG autostart entry that starts the executable with the launch arguments.
#pragma once

#include "platform/components/component_commands.h"
#include "platform/webshell/shell.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::components {

// The component's page commands and its default permission set (component_commands.h).
inline constexpr std::string_view kAutostartCommandNames[] = {"disable", "enable", "is_enabled"};
inline constexpr std::string_view kAutostartDefaultSet[] = {"allow-enable", "allow-disable", "allow-is-enabled"};
inline constexpr ComponentCommands kAutostartCommands{"autostart", kAutostartCommandNames, kAutostartDefaultSet};

class Autostart : public webshell::Component, public std::enable_shared_from_this<Autostart> {
 public:
  // `args` follow the executable's path in the entry's command.
  explicit Autostart(std::vector<std::string> args);

  std::string_view name() const override { return kAutostartCommands.component; }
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
