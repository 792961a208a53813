// The shell's command table: keys split into area and name, rows found by lookup, and what the
// failure page may call.
#include "platform/webshell/commands/command_table.h"

#include <gtest/gtest.h>

namespace qv::webshell::commands {
namespace {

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
  EXPECT_FALSE(split_plugin_key("desktop_quit"));
  EXPECT_FALSE(split_plugin_key("Plugin:window|minimize"));

  ASSERT_TRUE(find_area("tray"));
  EXPECT_EQ(find_command(*find_area("tray"), "set_show_menu_on_left_click")->name, "set_show_menu_on_left_click");
  EXPECT_FALSE(find_command(*find_area("tray"), "set_show_menu_on_left_click "));
  EXPECT_FALSE(find_command(*find_area("webview"), "internal_toggle_devtools"));
  EXPECT_FALSE(find_area("updater"));
  EXPECT_FALSE(find_area("Window"));
}

TEST(CommandTable, TheFailurePageMayCallItsWindowButtonsOnly) {
  for (const char* allowed : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                              "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"})
    EXPECT_TRUE(failure_page_may_call(allowed)) << allowed;
  for (const char* refused : {"desktop_quit", "plugin:event|emit", "plugin:window|set_title", "plugin:window|title",
                              "plugin:window|minimize ", "plugin:webview|get_all_webviews"})
    EXPECT_FALSE(failure_page_may_call(refused)) << refused;
}

}  // namespace
}  // namespace qv::webshell::commands
