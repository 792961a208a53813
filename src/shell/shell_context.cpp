/*
 * Builds the webshell::ShellContext from the application context. Window definitions become window
 * options, settings and page scripts are copied, and the icon's RGBA bytes become an image. Two
 * closures are installed: admission, which holds the access rules in shared pointers and resolves
 * grants per query, and asset lookup, which finds embedded bytes under a rooted path and names
 * their MIME type from the extension.
 */
#include "src/shell/shell_context.h"

#include "platform/webshell/command_texts.h"
#include "platform/webshell/load_recovery.h"
#include "src/config/access/admission.h"
#include "src/shell/load_failure_page.h"

#include <memory>

namespace qv::shell {

using webshell::Json;

namespace {

// An absolute path: the embedded assets are keyed by "/<path>".
std::string rooted(std::string_view path) {
  std::string rooted;
  // Example: "index.html" becomes "/index.html", "/a.js" stays as it is, and an empty path becomes
  // "/".
  if (!path.starts_with('/')) rooted += '/';
  rooted += path;
  return rooted;
}

std::string window_url(const config::WindowUrl& url) {
  // Only app-relative paths are rewritten onto the shell's own scheme, e.g. "index.html" becomes
  // kAppScheme + "://localhost/index.html"; any other URL kind keeps its text.
  if (!std::holds_alternative<config::AppPath>(url)) return config::window_url_text(url);
  return std::string(webshell::kAppScheme) + "://localhost" + rooted(config::window_url_text(url));
}

}  // namespace

std::optional<webshell::ConfiguredWindow> configured_window(const config::WindowDefinition& definition) {
  // A definition with create false yields nothing and is left out of shell.windows.
  if (!definition.create) return std::nullopt;
  webshell::WindowOptions options;
  options.url = window_url(definition.url);
  options.title = definition.title;
  options.inner_size = {definition.width, definition.height};
  // Minimum size, maximum size and position are set only when both halves are given; one half
  // alone is ignored.
  if (definition.min_width && definition.min_height)
    options.min_inner_size = webshell::LogicalSize{*definition.min_width, *definition.min_height};
  if (definition.max_width && definition.max_height)
    options.max_inner_size = webshell::LogicalSize{*definition.max_width, *definition.max_height};
  if (definition.x && definition.y) options.position = webshell::LogicalPosition{*definition.x, *definition.y};
  options.centered = definition.center;
  options.resizable = definition.resizable;
  options.maximizable = definition.maximizable;
  options.minimizable = definition.minimizable;
  options.closable = definition.closable;
  options.maximized = definition.maximized;
  options.fullscreen = definition.fullscreen;
  options.decorations = definition.decorations;
  options.transparent = definition.transparent;
  options.always_on_top = definition.always_on_top;
  options.always_on_bottom = definition.always_on_bottom;
  options.skip_taskbar = definition.skip_taskbar;
  options.shadow = definition.shadow;
  options.visible = definition.visible;
  options.focused = definition.focus;
  options.focusable = definition.focusable;
  // Derived from config::is_notification rather than from a field of the definition.
  options.no_activate = config::is_notification(definition);
  if (definition.theme) {
    options.theme = *definition.theme == config::Theme::dark ? webshell::Theme::Dark : webshell::Theme::Light;
  }
  options.devtools = definition.devtools.value_or(false);
  return webshell::ConfiguredWindow{definition.label, std::move(options)};
}

std::string asset_mime_type(std::string_view path) {
  struct Type {
    std::string_view extension, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},     {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".ico", "image/x-icon"}, {".txt", "text/plain"},
  };
  // The first match in table order wins, case-sensitively, so "X.PNG" falls through to
  // application/octet-stream.
  for (const auto& type : kTypes) {
    if (path.ends_with(type.extension)) return std::string(type.mime);
  }
  return "application/octet-stream";
}

webshell::ShellContext make_shell_context(config::AppContext context) {
  webshell::ShellContext shell;
  const auto& app = context.config;
  // A missing product name or version falls back to "Quorvella" or an empty string; the failure
  // page takes the resulting name.
  shell.product_name = app.product_name.value_or("Quorvella");
  shell.load_failure_page = load_failure_page(shell.product_name);
  shell.identifier = app.identifier;
  shell.version = app.version.value_or("");
  for (const auto& definition : app.app.windows) {
    if (auto window = configured_window(definition)) shell.windows.push_back(std::move(*window));
  }
  // The shell keeps members in insertion order; the settings' own order (by name) carries over.
  for (const auto& [name, value] : app.components) shell.component_settings.emplace(name, Json::parse(value.dump()));
  for (auto script : context.page_scripts) shell.page_scripts.emplace_back(script);
  auto rgba = context.default_window_icon.rgba();
  // An icon with no RGBA bytes leaves default_window_icon unset, which setup_shell treats as fatal
  // ("desktop icon").
  if (!rgba.empty()) {
    shell.default_window_icon =
        webshell::RgbaImage{std::vector<uint8_t>(rgba.begin(), rgba.end()), context.default_window_icon.width,
                            context.default_window_icon.height};
  }

  // The rules become a shared const object that the admission closure copies, so grants resolved
  // from them stay valid as long as the shell keeps the closure.
  auto rules = std::make_shared<const config::AccessRules>(std::move(context.access_rules));
  auto classing = std::make_shared<const config::PageClassing>(
      config::PageClassing{std::string(webshell::kAppScheme), std::string(kAppHost)});
  shell.admit = [rules, classing](const webshell::AdmissionQuery& query) -> webshell::Result<std::any> {
    // The shell's failure page is local content held to its own window's buttons, whatever the
    // rules give local content.
    if (webshell::is_load_failure_page(query.page_url) &&
        !config::failure_page_may_call(query.key, query.window_label, query.arguments)) {
      // On the failure page, any command that failure_page_may_call does not permit for this key,
      // window and arguments is refused before the access rules are consulted.
      return std::unexpected(webshell::command_not_allowed(query.key));
    }
    auto grants = config::resolve_grants(rules->allowed_commands, *classing, query.key, query.window_label,
                                         query.webview_label, query.page_url);
    if (!grants) return std::unexpected(grants.error());
    // The pointers stay valid as long as the rules, which the admission function keeps.
    return std::any(std::move(*grants));
  };

  // The asset table is held in a shared pointer; a null table makes every lookup return nothing.
  std::shared_ptr<const config::AssetTable> assets(std::move(context.assets));
  shell.asset = [assets](std::string_view path) -> std::optional<webshell::Asset> {
    if (!assets) return std::nullopt;
    // The lookup and the MIME type both use the rooted key, so "app.js" and "/app.js" name the
    // same asset.
    const std::string key = rooted(path);
    auto bytes = assets->get(key);
    if (!bytes) return std::nullopt;
    return webshell::Asset{std::move(*bytes), asset_mime_type(key)};
  };
  return shell;
}

}  // namespace qv::shell
