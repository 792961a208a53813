#include "src/config/access/grants.h"

#include <algorithm>

namespace qv::config {

namespace {

// The shell components' commands that the pages are granted, in byte order.
constexpr std::array<std::string_view, 96> kPluginCommandKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

constexpr std::array<std::string_view, 111> merged_command_keys() {
  std::array<std::string_view, 111> keys{};
  std::ranges::merge(kOwnCommands, kPluginCommandKeys, keys.begin());
  return keys;
}

}  // namespace

constexpr std::array<std::string_view, 111> kGrantedCommandKeys = merged_command_keys();
static_assert(std::ranges::is_sorted(kGrantedCommandKeys) &&
              std::ranges::adjacent_find(kGrantedCommandKeys) == kGrantedCommandKeys.end());

std::expected<OriginPattern, std::string> compile_origin_pattern(std::string_view text) {
  auto init = qv::url::parse_constructor_string(text);
  if (!init) return std::unexpected(init.error().message());
  if (init->hostname && !init->port) init->port = "";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto compiled = qv::url::UrlPattern::compile(*init);
  if (!compiled) return std::unexpected(compiled.error().message());
  return OriginPattern{std::string(text), std::make_shared<const qv::url::UrlPattern>(std::move(*compiled))};
}

bool origin_pattern_matches(const OriginPattern& pattern, const qv::url::Url& url) {
  return pattern.compiled && pattern.compiled->test(url);
}

namespace {

[[nodiscard]] std::expected<std::vector<qv::url::LabelGlob>, std::string> compile_globs(
    const std::vector<std::string>& texts) {
  std::vector<qv::url::LabelGlob> globs;
  globs.reserve(texts.size());
  for (const auto& t : texts) {
    auto g = qv::url::compile_label_glob(t);
    if (!g) return std::unexpected(g.error().text());
    globs.push_back(std::move(*g));
  }
  return globs;
}

}  // namespace

std::expected<AllowedCommands, std::string> build_allowed_commands(const GrantLiterals& literals) {
  AllowedCommands map;
  for (std::string_view key : kGrantedCommandKeys) {
    std::string key_text(key);
    auto local_globs = compile_globs(literals.window_globs);
    if (!local_globs) return std::unexpected(local_globs.error());
    auto pattern = compile_origin_pattern(literals.origin_pattern);
    if (!pattern) return std::unexpected(pattern.error());
    auto remote_globs = compile_globs(literals.window_globs);
    if (!remote_globs) return std::unexpected(remote_globs.error());

    std::vector<CommandGrant> grants;
    grants.reserve(2);
    grants.push_back(CommandGrant{std::nullopt, std::move(*local_globs), {}, GrantContext::local()});
    grants.push_back(
        CommandGrant{std::nullopt, std::move(*remote_globs), {}, GrantContext::remote(std::move(*pattern))});
    map.insert_or_assign(map.end(), std::move(key_text), std::move(grants));
  }
  return map;
}

}  // namespace qv::config
