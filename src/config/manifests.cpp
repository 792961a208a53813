#include "src/config/manifests.h"

#include <algorithm>
#include <span>

#include "src/config/access/grants.h"

namespace qv::config {
namespace {

using Names = std::span<const std::string_view>;

struct ManifestData {
  std::string_view key;
  Names commands;     // in name order
  Names default_set;  // in stored order
};

constexpr std::string_view kAutostart[] = {"disable", "enable", "is_enabled"};
constexpr std::string_view kAutostartDefault[] = {"allow-enable", "allow-disable", "allow-is-enabled"};

constexpr std::string_view kCoreDefault[] = {"core:path:default",      "core:event:default", "core:window:default",
                                             "core:webview:default",   "core:app:default",   "core:image:default",
                                             "core:resources:default", "core:menu:default",  "core:tray:default"};

// The shell-version command stands apart, after the others.
constexpr std::string_view kApp[] = {"app_hide",
                                     "app_show",
                                     "bundle_type",
                                     "default_window_icon",
                                     "fetch_data_store_identifiers",
                                     "identifier",
                                     "name",
                                     "register_listener",
                                     "remove_data_store",
                                     "remove_listener",
                                     "set_app_theme",
                                     "set_dock_visibility",
                                     "supports_multiple_windows",
                                     "version",
                                     "shell_version"};
constexpr std::string_view kAppDefault[] = {"allow-version",         "allow-name",
                                            "allow-shell-version",   "allow-identifier",
                                            "allow-bundle-type",     "allow-register-listener",
                                            "allow-remove-listener", "allow-supports-multiple-windows"};

constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                              "allow-size"};

constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr std::string_view kMenuDefault[] = {"allow-new",
                                             "allow-append",
                                             "allow-prepend",
                                             "allow-insert",
                                             "allow-remove",
                                             "allow-remove-at",
                                             "allow-items",
                                             "allow-get",
                                             "allow-popup",
                                             "allow-create-default",
                                             "allow-set-as-app-menu",
                                             "allow-set-as-window-menu",
                                             "allow-text",
                                             "allow-set-text",
                                             "allow-is-enabled",
                                             "allow-set-enabled",
                                             "allow-set-accelerator",
                                             "allow-set-as-windows-menu-for-nsapp",
                                             "allow-set-as-help-menu-for-nsapp",
                                             "allow-is-checked",
                                             "allow-set-checked",
                                             "allow-set-icon"};

constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
constexpr std::string_view kTrayDefault[] = {"allow-new",
                                             "allow-get-by-id",
                                             "allow-remove-by-id",
                                             "allow-set-icon",
                                             "allow-set-menu",
                                             "allow-set-tooltip",
                                             "allow-set-title",
                                             "allow-set-visible",
                                             "allow-set-temp-dir-path",
                                             "allow-set-icon-as-template",
                                             "allow-set-icon-with-as-template",
                                             "allow-set-show-menu-on-left-click"};

constexpr std::string_view kWebview[] = {"clear_all_browsing_data",
                                         "create_webview",
                                         "create_webview_window",
                                         "get_all_webviews",
                                         "internal_toggle_devtools",
                                         "print",
                                         "reparent",
                                         "set_webview_auto_resize",
                                         "set_webview_background_color",
                                         "set_webview_focus",
                                         "set_webview_position",
                                         "set_webview_size",
                                         "set_webview_zoom",
                                         "webview_close",
                                         "webview_hide",
                                         "webview_position",
                                         "webview_show",
                                         "webview_size"};
constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size", "allow-internal-toggle-devtools"};

// Queries, actions, then setters, each kind in name order.
// clang-format off
constexpr std::string_view kWindow[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "scene_identifier", "theme", "title",
    "center", "close", "create", "destroy", "hide", "internal_toggle_maximize", "maximize", "minimize",
    "request_user_attention", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
    "unmaximize", "unminimize",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
    "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces"};
// clang-format on
// clang-format off
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows", "allow-scale-factor",  "allow-inner-position",    "allow-outer-position",
    "allow-inner-size",      "allow-outer-size",    "allow-is-fullscreen",     "allow-is-minimized",
    "allow-is-maximized",    "allow-is-focused",    "allow-is-decorated",      "allow-is-resizable",
    "allow-is-maximizable",  "allow-is-minimizable", "allow-is-closable",      "allow-is-visible",
    "allow-is-enabled",      "allow-title",         "allow-current-monitor",   "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier", "allow-internal-toggle-maximize"};
// clang-format on

constexpr std::string_view kDeepLink[] = {"get_current", "is_registered", "register", "unregister"};
constexpr std::string_view kDeepLinkDefault[] = {"allow-get-current"};

constexpr std::string_view kNotification[] = {"batch",
                                              "cancel",
                                              "check_permissions",
                                              "create_channel",
                                              "delete_channel",
                                              "get_active",
                                              "get_pending",
                                              "is_permission_granted",
                                              "list_channels",
                                              "notify",
                                              "permission_state",
                                              "register_action_types",
                                              "register_listener",
                                              "remove_active",
                                              "request_permission",
                                              "show"};
constexpr std::string_view kNotificationDefault[] = {"allow-is-permission-granted",
                                                     "allow-request-permission",
                                                     "allow-notify",
                                                     "allow-register-action-types",
                                                     "allow-register-listener",
                                                     "allow-cancel",
                                                     "allow-get-pending",
                                                     "allow-remove-active",
                                                     "allow-get-active",
                                                     "allow-check-permissions",
                                                     "allow-show",
                                                     "allow-batch",
                                                     "allow-list-channels",
                                                     "allow-delete-channel",
                                                     "allow-create-channel",
                                                     "allow-permission-state"};

constexpr std::string_view kProcess[] = {"exit", "restart"};
constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};

constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// The fifteen manifests of the shell and its components, in build order (which is key order).
constexpr ManifestData kShellManifests[] = {
    {"autostart", kAutostart, kAutostartDefault},
    {"core", {}, kCoreDefault},
    {"core:app", kApp, kAppDefault},
    {"core:event", kEvent, kEventDefault},
    {"core:image", kImage, kImageDefault},
    {"core:menu", kMenu, kMenuDefault},
    {"core:path", kPath, kPathDefault},
    {"core:resources", kResources, kResourcesDefault},
    {"core:tray", kTray, kTrayDefault},
    {"core:webview", kWebview, kWebviewDefault},
    {"core:window", kWindow, kWindowDefault},
    {"deep-link", kDeepLink, kDeepLinkDefault},
    {"notification", kNotification, kNotificationDefault},
    {"process", kProcess, kProcessDefault},
    {"updater", kUpdater, kUpdaterDefault},
};

PermissionEntry one_command_entry(const std::string& name, std::string_view command, bool allow) {
  PermissionEntry entry;
  entry.identifier = name;
  (allow ? entry.allowed_commands : entry.denied_commands).emplace_back(command);
  return entry;
}

// Entries go in name order: every "allow-" entry, then every "deny-" entry.
void insert_entries(PermissionManifest& manifest, Names commands, bool with_deny) {
  std::vector<std::string_view> sorted(commands.begin(), commands.end());
  std::ranges::sort(sorted);
  for (bool allow : {true, false}) {
    if (!allow && !with_deny) break;
    for (std::string_view command : sorted) {
      std::string name = permission_name(allow ? "allow-" : "deny-", command);
      PermissionEntry entry = one_command_entry(name, command, allow);
      manifest.permissions.insert_or_assign(std::move(name), std::move(entry));
    }
  }
}

}  // namespace

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name += command;
  std::replace(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), '_', '-');
  return name;
}

ManifestMap build_manifest_map() {
  ManifestMap map;
  {
    // The program's own commands: allow entries only, no default set.
    PermissionManifest own;
    insert_entries(own, kOwnCommands, /*with_deny=*/false);
    map.insert_or_assign("__app-acl__", std::move(own));
  }
  for (const ManifestData& data : kShellManifests) {
    PermissionManifest manifest;
    PermissionGroup group;
    group.identifier = "default";
    group.permissions.assign(data.default_set.begin(), data.default_set.end());
    manifest.default_set = std::move(group);
    insert_entries(manifest, data.commands, /*with_deny=*/true);
    map.insert_or_assign(std::string(data.key), std::move(manifest));
  }
  return map;
}

}  // namespace qv::config
