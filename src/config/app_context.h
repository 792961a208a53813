#pragma once
// The application context: the program's whole built-in configuration, made once at start-up on
// the context-creation thread and handed to the shell, which never changes it.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/config/access_rules.h"
#include "src/config/app_config.h"
#include "src/config/asset_table.h"
#include "src/config/icon_image.h"

namespace qv::config {

struct AppContext {
  AppConfig config;
  AppIdentity identity;
  IconImage default_window_icon;
  AccessRules access_rules;
  std::unique_ptr<AssetTable> assets;
  // The shell's page API script, then those of start at login, deep links, notifications,
  // process control and updates.
  std::span<const std::string_view> page_scripts;
};

// The literal texts the build parses or compiles. The default holds the program's own values,
// composed from the service origin; a test replaces one to make its step fail.
struct ContextLiterals {
  std::string main_window_url;         // origin + "/chat?desktop=1"
  std::string notification_popup_url;  // origin + "/desktop-notification"
  std::string_view version = "0.5.5";
  std::string_view frontend_directory = "../dist";
  std::vector<std::string> window_globs{"main", "notification*", "tray*"};
  std::string origin_pattern;  // origin + "/*"

  ContextLiterals();
};

// Builds the context in the fixed order of its steps. A step that fails writes the thread's
// failure report and throws ContextBuildAborted; running out of memory ends the process.
AppContext build_app_context(AssetTable assets, const ContextLiterals& literals = {});

// The context-creation thread's body.
AppContext app_context_thread_main(AssetTable assets, const ContextLiterals& literals = {});

}  // namespace qv::config
