#pragma once
// The permission manifests of the access rules: for the program's own commands ("__app-acl__") and
// for each command area and component of the shell, every permission, the command it allows or
// denies, and the default set. Admission does not read them; the allowed-commands map decides.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::config {

struct PermissionEntry {
  std::string identifier;  // equal to the entry's key
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::uint64_t version = 0;

  bool operator==(const PermissionEntry&) const = default;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Entries of the same manifest; "core" names other manifests' sets as "<key>:default".
  std::vector<std::string> permissions;

  bool operator==(const PermissionGroup&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> groups;

  bool operator==(const PermissionManifest&) const = default;
};

// Manifest key -> manifest, in byte order of the keys.
using ManifestMap = std::map<std::string, PermissionManifest>;

// "allow-" or "deny-" followed by the command with every "_" turned into "-".
std::string permission_name(std::string_view prefix, std::string_view command);

// The program's sixteen manifests, "__app-acl__" first.
ManifestMap build_manifest_map();

}  // namespace qv::config
