/*
 * Builds the permission manifests from the command tables: one for the program's own commands, a
 * "core" manifest gathering the areas' default sets, one per component and one per shell area.
 * Each command gets an "allow-" entry and, outside the program's own manifest, a "deny-" entry,
 * both named by permission_name. A compile-time check ties kCoreDefault to kShellAreas, so the
 * build fails if they differ.
 */
#include "src/config/manifests.h"

#include <algorithm>
#include <span>

#include "platform/components/component_table.h"
#include "src/config/access/grants.h"
#include "src/config/access/shell_commands.h"

namespace qv::config {
namespace {

constexpr std::string_view kCoreDefault[] = {"core:path:default",      "core:event:default", "core:window:default",
                                             "core:webview:default",   "core:app:default",   "core:image:default",
                                             "core:resources:default", "core:menu:default",  "core:tray:default"};

// "core" names each area's default set once: "core:<area>:default".
constexpr bool core_names_every_area() {
  constexpr std::string_view kPrefix = "core:", kSuffix = ":default";
  for (std::string_view area : kShellAreas) {
    // Matches exactly "core:" + area + ":default". The length test matters: for area "app",
    // "core:apple:default" passes the other three tests but is one member too long.
    const auto names = [&](std::string_view member) {
      return member.size() == kPrefix.size() + area.size() + kSuffix.size() && member.starts_with(kPrefix) &&
             member.substr(kPrefix.size(), area.size()) == area && member.ends_with(kSuffix);
    };
    if (std::ranges::count_if(kCoreDefault, names) != 1) return false;
  }
  // Each area matched one member, and with distinct areas equal sizes leave no extra member in
  // kCoreDefault.
  return std::size(kCoreDefault) == kShellAreas.size();
}
static_assert(core_names_every_area(), "the \"core\" default set and the shell's areas differ");

PermissionEntry one_command_entry(const std::string& name, std::string_view command, bool allow) {
  PermissionEntry entry;
  entry.identifier = name;
  (allow ? entry.allowed_commands : entry.denied_commands).emplace_back(command);
  return entry;
}

// Entries go in name order: every "allow-" entry, then every "deny-" entry.
void insert_entries(PermissionManifest& manifest, std::vector<std::string_view> sorted, bool with_deny) {
  std::ranges::sort(sorted);
  for (bool allow : {true, false}) {
    if (!allow && !with_deny) break;
    for (std::string_view command : sorted) {
      std::string name = permission_name(allow ? "allow-" : "deny-", command);
      PermissionEntry entry = one_command_entry(name, command, allow);
      // Commands that differ only by "_" and "-" share a name: "set_x" and "set-x" both give
      // "allow-set-x", and insert_or_assign keeps the later one.
      manifest.permissions.insert_or_assign(std::move(name), std::move(entry));
    }
  }
}

// A manifest with a default set and an allow and a deny entry for each command.
PermissionManifest manifest_of(std::vector<std::string_view> commands, std::vector<std::string> default_set) {
  PermissionManifest manifest;
  PermissionGroup group;
  group.identifier = "default";
  group.permissions = std::move(default_set);
  manifest.default_set = std::move(group);
  insert_entries(manifest, std::move(commands), /*with_deny=*/true);
  return manifest;
}

}  // namespace

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name += command;
  // Only the command part is rewritten, starting after the prefix, so ("allow-",
  // "get_all_windows") gives "allow-get-all-windows".
  std::replace(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), '_', '-');
  return name;
}

ManifestMap build_manifest_map() {
  ManifestMap map;
  {
    // The program's own commands: allow entries only, no default set.
    PermissionManifest own;
    insert_entries(own, {kOwnCommands.begin(), kOwnCommands.end()}, /*with_deny=*/false);
    // This is the only manifest built here without a default_set.
    map.insert_or_assign("__app-acl__", std::move(own));
  }
  // "core" gathers the areas' default sets; it has no commands of its own.
  map.insert_or_assign("core", manifest_of({}, {std::begin(kCoreDefault), std::end(kCoreDefault)}));
  for (const components::ComponentCommands& component : components::kComponentTable) {
    map.insert_or_assign(std::string(component.component),
                         manifest_of({component.names.begin(), component.names.end()},
                                     {component.default_set.begin(), component.default_set.end()}));
  }
  // Each area scans the whole command table, so its default set keeps table order. Commands whose
  // area is not in kShellAreas go into no manifest.
  for (std::string_view area : kShellAreas) {
    std::vector<std::string_view> commands;
    std::vector<std::string> default_set;
    for (const ShellCommand& command : kShellCommands) {
      if (command.area != area) continue;
      commands.push_back(command.name);
      if (command.default_set) default_set.push_back(permission_name("allow-", command.name));
    }
    map.insert_or_assign("core:" + std::string(area), manifest_of(std::move(commands), std::move(default_set)));
  }
  return map;
}

}  // namespace qv::config
