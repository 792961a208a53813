// Every component's page commands (component_commands.h) in one table, in the order of the
// components' names.
#pragma once

#include "platform/components/autostart.h"
#include "platform/components/deep_link.h"
#include "platform/components/notification.h"
#include "platform/components/process.h"
#include "platform/components/updates/updater.h"

#include <array>

namespace qv::components {

inline constexpr std::array<ComponentCommands, 5> kComponentTable = {
    kAutostartCommands, kDeepLinkCommands, kNotificationCommands, kProcessCommands, kUpdaterCommands,
};

// The component's commands, or null.
constexpr const ComponentCommands* find_component_commands(std::string_view component) {
  for (const ComponentCommands& commands : kComponentTable)
    if (commands.component == component) return &commands;
  return nullptr;
}

}  // namespace qv::components
