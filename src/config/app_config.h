#pragma once
// The built-in configuration and the package identity inside the application context.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/semver/semver.h"
#include "platform/url/url.h"
#include "src/config/window_definition.h"

namespace qv::config {

// Policies and switches for the pages the shell serves; the program sets none of them.
struct SecuritySettings {
  std::optional<std::string> content_security_policy;      // for pages served from the asset table
  std::optional<std::string> dev_content_security_policy;  // for development runs
  bool keep_served_policies_unmodified = false;            // a plain switch, not a list of directives
  bool local_file_access = false;
  std::vector<std::string> local_file_access_paths;
  std::optional<std::string> bridge_isolation_page;  // absent: the plain bridge
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;  // empty: the access rules come resolved
  std::optional<std::map<std::string, std::string>> response_headers;
};

struct TrayIconSettings {
  std::filesystem::path icon_path;
};

struct ApplicationSettings {
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon;  // absent: the program makes its tray icon itself
  bool page_api = true;                       // with it the page API scripts are in the context
  bool reserved_switch_1 = false;             // read by nothing on this system
  bool reserved_switch_2 = false;
};

// Where the embedded content came from: a directory, a URL or a list of files.
struct FrontendDirectory {
  std::filesystem::path path;
};
using FrontendSource = std::variant<FrontendDirectory, qv::url::Url, std::vector<std::filesystem::path>>;

struct BuildSettings {
  FrontendSource frontend = FrontendDirectory{};
  std::optional<std::string> dev_url;
  std::optional<std::string> before_build_command;
  std::vector<std::string> features;
};

struct InstallerSettings {
  std::vector<std::filesystem::path> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  std::unordered_map<std::string, std::string> resources;       // empty
  std::unordered_map<std::string, std::string> external_files;  // empty
};

// Component name -> its settings ("deep-link", "updater"). Members of JSON objects are ordered by name.
using ComponentSettings = std::map<std::string, nlohmann::json>;

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;  // the unparsed text
  std::string identifier;
  ApplicationSettings app;
  BuildSettings build;
  InstallerSettings installer;
  ComponentSettings components;
};

struct AppIdentity {
  std::string name;
  qv::semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The application identifier (reverse-domain name).
inline constexpr std::string_view kAppIdentifier = "ru.quorvella.desktop";

}  // namespace qv::config
