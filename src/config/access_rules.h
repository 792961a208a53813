#pragma once
// The resolved access rules of the application context. The shell decides every page command from
// the allowed and denied maps and `own_commands_checked`; the manifests are kept beside them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/config/access/grants.h"
#include "src/config/manifests.h"

namespace qv::config {

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Scopes that grants refer to by `scope_key`, and scopes per component; both empty here.
struct ScopeStore {
  std::map<std::uint64_t, Scope> grant_scopes;
  std::map<std::string, Scope> component_scopes;
};

struct AccessRules {
  ManifestMap manifests;
  AllowedCommands allowed_commands;
  AllowedCommands denied_commands;  // empty: no page command is denied
  ScopeStore scopes;
  bool own_commands_checked = true;  // own commands pass through the rules like shell commands
};

}  // namespace qv::config
