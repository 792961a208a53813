// Process control: registered at start; no page is granted its commands.
#pragma once

#include "platform/components/component_commands.h"
#include "platform/webshell/shell.h"

#include <memory>

namespace qv::components {

// The component's page commands and its default permission set (component_commands.h).
inline constexpr std::string_view kProcessCommandNames[] = {"exit", "restart"};
inline constexpr std::string_view kProcessDefaultSet[] = {"allow-exit", "allow-restart"};
inline constexpr ComponentCommands kProcessCommands{"process", kProcessCommandNames, kProcessDefaultSet};

class Process : public webshell::Component, public std::enable_shared_from_this<Process> {
 public:
  std::string_view name() const override { return kProcessCommands.component; }
  // Registers the component as its own state (get_state<Process>()).
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;
};

}  // namespace qv::components
