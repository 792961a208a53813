// The shell's command table: keys split into area and name, rows found by lookup.
#include "platform/webshell/commands/command_table.h"

#include <gtest/gtest.h>

namespace qv::webshell::commands {
namespace {

// Each row holds a key and the area and name it must split into: the key has to begin with exactly
// "plugin:", the area runs up to the first '|', and the name is everything after that bar, further
// bars included, or empty when the key has no bar.
TEST(CommandTable, KeysSplitIntoAreaAndName) {
  const std::tuple<const char*, const char*, const char*> keys[] = {
      {"plugin:window|minimize", "window", "minimize"},
      {"plugin:window", "window", ""},
      {"plugin:|x", "", "x"},
      {"plugin:menu|a|b", "menu", "a|b"},
  };
  for (const auto& [key, area, name] : keys) {
    const auto parts = split_plugin_key(key);
    ASSERT_TRUE(parts) << key;
    EXPECT_EQ(parts->area, area) << key;
    EXPECT_EQ(parts->name, name) << key;
  }
  // Without the prefix, or with the prefix in another case, the key does not split at all.
  EXPECT_FALSE(split_plugin_key("desktop_quit"));
  EXPECT_FALSE(split_plugin_key("Plugin:window|minimize"));

  // Lookups match exactly, so a trailing space, a capital letter or an area missing from the table
  // finds nothing.
  ASSERT_TRUE(find_area("tray"));
  EXPECT_EQ(find_command(*find_area("tray"), "set_show_menu_on_left_click")->name, "set_show_menu_on_left_click");
  EXPECT_FALSE(find_command(*find_area("tray"), "set_show_menu_on_left_click "));
  EXPECT_FALSE(find_command(*find_area("webview"), "internal_toggle_devtools"));
  EXPECT_FALSE(find_area("updater"));
  EXPECT_FALSE(find_area("Window"));
}

}  // namespace
}  // namespace qv::webshell::commands
