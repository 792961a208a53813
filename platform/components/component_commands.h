// The page commands of one of the shell's components ("plugin:<component>|<name>") and the component's
// default permission set, as the component lists them beside its class. component_table.h gathers
// them; the access rules' manifests are made from that table (src/config/manifests.cpp). No page is
// granted any of these commands.
#pragma once

#include <span>
#include <string_view>

namespace qv::components {

struct ComponentCommands {
  std::string_view component;                     // "autostart" of "plugin:autostart|enable"; the manifest's key
  std::span<const std::string_view> names;        // in name order
  std::span<const std::string_view> default_set;  // the default set's permissions, in stored order
};

}  // namespace qv::components
