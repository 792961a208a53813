// Process control: registered at start; no page is granted its commands.
#pragma once

#include "platform/webshell/shell.h"

#include <memory>

namespace qv::components {

class Process : public webshell::Component, public std::enable_shared_from_this<Process> {
 public:
  std::string_view name() const override { return "process"; }
  // Registers the component as its own state (get_state<Process>()).
  [[nodiscard]] webshell::Result<> init(const webshell::ShellHandle& shell, const webshell::Json* settings) override;
};

}  // namespace qv::components
