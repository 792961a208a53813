/*
 * Checks the permission manifest map from build_manifest_map. It covers the sixteen keys and their
 * order, the entry and default-set counts of each manifest, and the rule that turns a command into
 * an entry name. It also checks the program's own allow-only manifest, what default sets may
 * contain, and names that repeat across manifests. Every test reads a single map built on first
 * use.
 */
#include "src/config/manifests.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qv::config;

// Built on the first call and shared by every test after that.
const ManifestMap& manifests() {
  static const ManifestMap map = build_manifest_map();
  return map;
}

// The expected list is in byte order of the keys. "__app-acl__" comes first because '_' sorts
// before lowercase letters.
TEST(Manifests, SixteenInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "autostart", "core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                                            "core:window", "deep-link", "notification", "process", "updater"}));
}

TEST(Manifests, CountsPerManifest) {
  struct Row {
    const char* key;
    std::size_t permissions;
    std::size_t default_members;
  };
  // "__app-acl__" is not in this table because it has no default set. Its 15 entries seed the
  // total at the next line instead.
  const Row rows[] = {{"autostart", 6, 3},      {"core", 0, 9},           {"core:app", 30, 8},
                      {"core:event", 8, 4},     {"core:image", 10, 5},    {"core:menu", 44, 22},
                      {"core:path", 16, 8},     {"core:resources", 2, 1}, {"core:tray", 24, 12},
                      {"core:webview", 36, 4},  {"core:window", 156, 28}, {"deep-link", 8, 1},
                      {"notification", 32, 16}, {"process", 4, 2},        {"updater", 8, 4}};
  std::size_t total = manifests().at("__app-acl__").permissions.size();
  for (const Row& row : rows) {
    const PermissionManifest& m = manifests().at(row.key);
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    ASSERT_TRUE(m.default_set.has_value()) << row.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), row.default_members) << row.key;
    EXPECT_TRUE(m.groups.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    total += m.permissions.size();
  }
  // The table rows add up to 384 entries. Adding the 15 from "__app-acl__" gives 399.
  EXPECT_EQ(total, 399u);
}

TEST(Manifests, EveryEntryFollowsTheNamingRule) {
  for (const auto& [key, manifest] : manifests()) {
    std::size_t allows = 0, denies = 0;
    for (const auto& [name, entry] : manifest.permissions) {
      EXPECT_EQ(entry.identifier, name);
      // Each entry lists exactly one command, either allowed or denied.
      EXPECT_EQ(entry.allowed_commands.size() + entry.denied_commands.size(), 1u) << key << " " << name;
      const bool allow = !entry.allowed_commands.empty();
      const std::string& command = allow ? entry.allowed_commands[0] : entry.denied_commands[0];
      // The name is rebuilt from the prefix and the command with permission_name. As the final
      // check shows, underscores become hyphens, so no name may contain '_'.
      EXPECT_EQ(name, permission_name(allow ? "allow-" : "deny-", command)) << key;
      EXPECT_EQ(name.find('_'), std::string::npos) << key << " " << name;
      EXPECT_FALSE(entry.description || entry.allowed_scope || entry.denied_scope || entry.platforms);
      EXPECT_EQ(entry.version, 0u);
      (allow ? allows : denies)++;
      // Every command has both entries, except the program's own, which are allowed only.
      if (key != "__app-acl__") {
        // For every allow entry, the matching deny entry must exist, and the reverse.
        EXPECT_TRUE(manifest.permissions.contains(permission_name(allow ? "deny-" : "allow-", command)));
      }
    }
    // The program's own manifest has no deny entries. Every other manifest pairs them, so its
    // allow and deny counts must be equal.
    if (key == "__app-acl__")
      EXPECT_EQ(denies, 0u);
    else
      EXPECT_EQ(allows, denies) << key;
  }
  EXPECT_EQ(permission_name("allow-", "set_as_windows_menu_for_nsapp"), "allow-set-as-windows-menu-for-nsapp");
}

TEST(Manifests, ProgramOwnManifest) {
  const PermissionManifest& own = manifests().at("__app-acl__");
  EXPECT_FALSE(own.default_set.has_value());
  ASSERT_EQ(own.permissions.size(), 15u);
  const auto by_length = [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); };
  // The longest and the shortest of the program's 15 names, compared by length only.
  EXPECT_EQ(std::ranges::max_element(own.permissions, by_length)->first, "allow-request-notification-permission");
  EXPECT_EQ(std::ranges::min_element(own.permissions, by_length)->first, "allow-desktop-quit");
  EXPECT_EQ(own.permissions.at("allow-notify-message").allowed_commands, std::vector<std::string>{"notify_message"});
}

TEST(Manifests, DefaultSetsKeepTheirStoredOrder) {
  // Dereferences default_set without a check, so it may only be called with keys that have a
  // default set.
  auto members = [](const char* key) { return manifests().at(key).default_set->permissions; };
  EXPECT_EQ(members("core"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members("autostart"), (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(members("core:event").front(), "allow-listen");
  EXPECT_EQ(members("core:app")[0], "allow-version");
  EXPECT_EQ(members("core:app")[2], "allow-shell-version");
  EXPECT_EQ(members("core:window").front(), "allow-get-all-windows");
  EXPECT_EQ(members("core:window").back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(members("deep-link"), std::vector<std::string>{"allow-get-current"});
  // Members are allow entries of their own manifest ("core" names the other manifests' sets).
  for (const auto& [key, manifest] : manifests()) {
    if (!manifest.default_set) continue;
    for (const std::string& member : manifest.default_set->permissions) {
      if (key == "core") {
        EXPECT_TRUE(member.ends_with(":default"));
        // Drops the 8 characters of ":default", so "core:path:default" must name the manifest
        // "core:path".
        EXPECT_TRUE(manifests().contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      }
    }
  }
}

// Names such as "allow-close" appear in more than one manifest. Each lookup is made inside its own
// manifest and must find exactly that command.
TEST(Manifests, SameNameDifferentManifests) {
  struct Row {
    const char* key;
    const char* name;
    const char* command;
    bool allow;
  };
  const Row rows[] = {
      {"core:event", "deny-emit-to", "emit_to", false},
      {"core:tray", "deny-set-icon", "set_icon", false},
      {"core:resources", "allow-close", "close", true},
      {"core:window", "allow-close", "close", true},
      {"core:window", "allow-is-always-on-top", "is_always_on_top", true},
      {"autostart", "allow-is-enabled", "is_enabled", true},
      {"core:tray", "allow-set-show-menu-on-left-click", "set_show_menu_on_left_click", true},
      {"notification", "allow-permission-state", "permission_state", true},
  };
  for (const Row& row : rows) {
    const PermissionEntry& entry = manifests().at(row.key).permissions.at(row.name);
    const auto& listed = row.allow ? entry.allowed_commands : entry.denied_commands;
    const auto& other = row.allow ? entry.denied_commands : entry.allowed_commands;
    EXPECT_EQ(listed, std::vector<std::string>{row.command}) << row.key << " " << row.name;
    EXPECT_TRUE(other.empty());
  }
  const PermissionManifest& webview = manifests().at("core:webview");
  EXPECT_TRUE(webview.permissions.contains("allow-create-webview-window"));
  // An entry can exist in a manifest without belonging to its default set.
  EXPECT_EQ(std::ranges::count(webview.default_set->permissions, "allow-create-webview-window"), 0);
}

}  // namespace
