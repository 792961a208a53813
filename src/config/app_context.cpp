#include "src/config/app_context.h"

#include <utility>

#include "platform/webshell/page_scripts.h"
#include "src/config/build_failure.h"
#include "src/config/build_values.h"
#include "src/config/component_settings.h"

namespace qv::config {
namespace {

qv::url::Url parse_page_address(std::string_view text) {
  auto url = qv::url::Url::parse(text);
  if (!url) fail_build_step(url.error().message());
  return *std::move(url);
}

qv::semver::Version parse_version(std::string_view text) {
  auto version = qv::semver::parse(text);
  if (!version) fail_build_step(version.error());
  return *std::move(version);
}

}  // namespace

ContextLiterals::ContextLiterals()
    : main_window_url(std::string(service_origin()) + "/chat?desktop=1"),
      notification_popup_url(std::string(service_origin()) + "/desktop-notification"),
      origin_pattern(std::string(service_origin()) + "/*") {}

AppContext build_app_context(AssetTable assets, const ContextLiterals& literals) {
  // 1. Product name, version text, identifier.
  std::string product_name = "Quorvella";
  std::string version_text(literals.version);
  std::string identifier(kAppIdentifier);

  // 2. The two windows, "main" first; each parses its page address.
  std::vector<WindowDefinition> windows;
  windows.push_back(main_window_definition(parse_page_address(literals.main_window_url)));
  windows.push_back(notification_popup_definition(parse_page_address(literals.notification_popup_url)));

  // 3. Application settings around the windows.
  ApplicationSettings app;
  app.windows = std::move(windows);

  // 4. Build settings: the frontend directory's text becomes a path unchanged.
  BuildSettings build;
  build.frontend = FrontendDirectory{std::filesystem::path(literals.frontend_directory)};

  // 5. Installer settings.
  InstallerSettings installer;
  installer.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

  // 6. Component settings.
  ComponentSettings components = make_component_settings(service_origin(), update_pubkey());

  // 7. The configuration.
  AppConfig config{std::move(product_name), std::move(version_text), std::move(identifier), std::move(app),
                   std::move(build),        std::move(installer),    std::move(components)};

  // 8. The asset table in an allocation of its own.
  auto asset_table = std::make_unique<AssetTable>(std::move(assets));

  // 9. Identity, with the version parsed from a copy of its own.
  AppIdentity identity;
  identity.name = "Quorvella";
  {
    const std::string version_copy(literals.version);
    identity.version = parse_version(version_copy);
  }
  identity.authors = "Quorvella";
  identity.description = "Quorvella desktop client";
  identity.package_name = "quorvella-desktop";

  // 10. The manifest map.
  ManifestMap manifests = build_manifest_map();

  // 11. The allowed-commands map, compiling every grant's globs and origin pattern.
  GrantLiterals grant_literals;
  grant_literals.window_globs = literals.window_globs;
  grant_literals.origin_pattern = literals.origin_pattern;
  auto allowed = build_allowed_commands(grant_literals);
  if (!allowed) fail_build_step(allowed.error());

  // 12-13. The access rules.
  AccessRules rules{std::move(manifests), *std::move(allowed), {}, {}, true};

  // 14. Final assembly.
  return AppContext{std::move(config), std::move(identity),    default_window_icon(),
                    std::move(rules),  std::move(asset_table), qv::webshell::page_api_scripts()};
}

AppContext app_context_thread_main(AssetTable assets, const ContextLiterals& literals) {
  return build_app_context(std::move(assets), literals);
}

}  // namespace qv::config
