#pragma once
// A configured window as the shell creates it when its event loop starts, and the reader of such
// definitions from JSON. Sizes and positions are logical pixels.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"

namespace qv::config {

// Where a window's page comes from.
// URLs compare by their serialisation.
struct ExternalUrl {  // an absolute http or https URL
  qv::url::Url url;
  bool operator==(const ExternalUrl& o) const { return url.href() == o.url.href(); }
};
struct AppPath {  // a path inside the embedded content
  std::string path;
  bool operator==(const AppPath&) const = default;
};
struct CustomProtocolUrl {  // an absolute URL of any other scheme
  qv::url::Url url;
  bool operator==(const CustomProtocolUrl& o) const { return url.href() == o.url.href(); }
};
struct ProxyUrl {
  qv::url::Url url;
  bool operator==(const ProxyUrl& o) const { return url.href() == o.url.href(); }
};
using WindowUrl = std::variant<ExternalUrl, AppPath, CustomProtocolUrl>;

struct OverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OverflowMargin&) const = default;
};
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Color&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

// The 61 fields in their declared order; the initialisers are the reader's defaults.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WindowUrl url = AppPath{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Quorvella";  // the shell's own default title
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<ProxyUrl> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const WindowDefinition&) const = default;
};

// The page address's text: the URL's href, or the embedded path.
std::string window_url_text(const WindowUrl& url);

// Reads one definition from a JSON object. Keys are the camel-case names ("skipTaskbar"), their
// hyphenated forms ("skip-taskbar", not for "windowClassname") and "disable_input_accessory_view";
// a missing key takes the default, an unknown key is ignored. Errors name the key and the problem.
[[nodiscard]] std::expected<WindowDefinition, std::string> read_window_definition(const nlohmann::json& value);

// A window made without the focus that stays above the others and has no taskbar entry is a
// notification: it never takes the focus, not when shown and not when clicked, and the desktop
// neither places nor focuses it.
bool is_notification(const WindowDefinition& definition);

// The two configured windows, given their parsed page addresses.
WindowDefinition main_window_definition(qv::url::Url url);
WindowDefinition notification_popup_definition(qv::url::Url url);

}  // namespace qv::config
