/*
 * Turns a JSON window definition into a WindowDefinition and supplies the two built-in windows. A
 * family of convert overloads, chosen by a Tag of the target type, checks one value each and
 * returns an error text on a mismatch instead of a value. member and the composite converts build
 * on these. FieldReader looks up each field under its camelCase key, its hyphenated form and any
 * extra form, converts it into the struct and keeps only the first error. read_window_definition
 * returns that error after all the reads; fields that are absent keep the struct's defaults.
 */
#include "src/config/window_definition.h"

#include <cctype>
#include <limits>

namespace qv::config {
namespace {

using nlohmann::json;
template <class T>
using Converted = std::expected<T, std::string>;  // the error says what was expected

// Empty tag type that selects the convert overload by target type, since overloads cannot differ
// only in their return type.
template <class T>
struct Tag {};

Converted<bool> convert(const json& j, Tag<bool>) {
  if (!j.is_boolean()) return std::unexpected("expected a boolean");
  return j.get<bool>();
}

// Any JSON number, integer or floating, is accepted and read as a double.
Converted<double> convert(const json& j, Tag<double>) {
  if (!j.is_number()) return std::unexpected("expected a number");
  return j.get<double>();
}

// A whole number from 0 to `max`, whether the JSON value was read as signed or unsigned.
std::optional<std::uint64_t> whole_number(const json& j, std::uint64_t max) {
  // nlohmann::json parses non-negative integers as unsigned and negative ones as signed, so both
  // cases are checked. A floating value such as 3.0 matches neither and is refused.
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() <= max) return j.get<std::uint64_t>();
  } else if (j.is_number_integer()) {
    // A negative value fails the first test before the cast, so -1 cannot wrap to a large unsigned
    // number.
    if (j.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(j.get<std::int64_t>()) <= max)
      return static_cast<std::uint64_t>(j.get<std::int64_t>());
  }
  return std::nullopt;
}

Converted<std::uint32_t> convert(const json& j, Tag<std::uint32_t>) {
  auto n = whole_number(j, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected("expected an unsigned 32-bit integer");
  // The cast is exact because whole_number has already capped the value at the 32-bit maximum.
  return static_cast<std::uint32_t>(*n);
}

Converted<std::uint8_t> convert(const json& j, Tag<std::uint8_t>) {
  auto n = whole_number(j, 255);
  if (!n) return std::unexpected("expected an integer 0 to 255");
  return static_cast<std::uint8_t>(*n);
}

Converted<std::string> convert(const json& j, Tag<std::string>) {
  if (!j.is_string()) return std::unexpected("expected a string");
  return j.get<std::string>();
}

Converted<std::filesystem::path> convert(const json& j, Tag<std::filesystem::path>) {
  if (!j.is_string()) return std::unexpected("expected a path string");
  return std::filesystem::path(j.get<std::string>());
}

Converted<ProxyUrl> convert(const json& j, Tag<ProxyUrl>) {
  if (!j.is_string()) return std::unexpected("expected a URL string");
  // The parser's own message becomes the error, so it has no "expected" wording.
  auto url = qv::url::Url::parse(j.get_ref<const std::string&>());
  if (!url) return std::unexpected(url.error().message());
  return ProxyUrl{*std::move(url)};
}

Converted<WindowUrl> convert(const json& j, Tag<WindowUrl>) {
  if (!j.is_string()) return std::unexpected("expected a URL or a path string");
  const auto& text = j.get_ref<const std::string&>();
  auto url = qv::url::Url::parse(text);
  // Text that Url::parse rejects is kept unchanged as an app path, so this conversion fails only
  // for a non-string.
  if (!url) return AppPath{text};
  // Only http and https count as external; a parsed URL with any other scheme becomes a custom
  // protocol URL.
  if (url->scheme() == "http" || url->scheme() == "https") return ExternalUrl{*std::move(url)};
  return CustomProtocolUrl{*std::move(url)};
}

template <class E, std::size_t N>
Converted<E> convert_name(const json& j, const std::pair<std::string_view, E> (&names)[N], std::string expected) {
  // Matching is exact and case-sensitive against the table's names; a non-string or an unknown
  // name gives `expected`.
  if (j.is_string())
    for (const auto& [name, value] : names)
      if (j.get_ref<const std::string&>() == name) return value;
  return std::unexpected(std::move(expected));
}

Converted<Theme> convert(const json& j, Tag<Theme>) {
  static constexpr std::pair<std::string_view, Theme> names[] = {{"light", Theme::light}, {"dark", Theme::dark}};
  return convert_name(j, names, "expected \"light\" or \"dark\"");
}

Converted<TitleBarStyle> convert(const json& j, Tag<TitleBarStyle>) {
  static constexpr std::pair<std::string_view, TitleBarStyle> names[] = {{"visible", TitleBarStyle::visible},
                                                                         {"transparent", TitleBarStyle::transparent},
                                                                         {"overlay", TitleBarStyle::overlay}};
  return convert_name(j, names, "expected \"visible\", \"transparent\" or \"overlay\"");
}

Converted<BackgroundThrottling> convert(const json& j, Tag<BackgroundThrottling>) {
  static constexpr std::pair<std::string_view, BackgroundThrottling> names[] = {
      {"disabled", BackgroundThrottling::disabled},
      {"suspend", BackgroundThrottling::suspend},
      {"throttle", BackgroundThrottling::throttle}};
  return convert_name(j, names, "expected \"disabled\", \"suspend\" or \"throttle\"");
}

Converted<ScrollBarStyle> convert(const json& j, Tag<ScrollBarStyle>) {
  static constexpr std::pair<std::string_view, ScrollBarStyle> names[] = {
      {"default", ScrollBarStyle::default_style}, {"fluentOverlay", ScrollBarStyle::fluent_overlay}};
  return convert_name(j, names, "expected \"default\" or \"fluentOverlay\"");
}

// Reads the named members of an object; the first failure is kept.
template <class T>
Converted<T> member(const json& obj, std::string_view name) {
  // Missing and invalid members give different texts, and both name the member.
  auto it = obj.find(name);
  if (it == obj.end()) return std::unexpected("missing member \"" + std::string(name) + "\"");
  auto value = convert(*it, Tag<T>{});
  if (!value) return std::unexpected("member \"" + std::string(name) + "\": " + value.error());
  return value;
}

Converted<Position> convert(const json& j, Tag<Position>) {
  // Both x and y are required. x is read first, so when both are bad only x's error is returned.
  if (!j.is_object()) return std::unexpected("expected an object with \"x\" and \"y\"");
  auto x = member<double>(j, "x");
  if (!x) return std::unexpected(x.error());
  auto y = member<double>(j, "y");
  if (!y) return std::unexpected(y.error());
  return Position{*x, *y};
}

Converted<PreventOverflow> convert(const json& j, Tag<PreventOverflow>) {
  // true or false is kept as a plain flag; an object gives margins, so {"width": 10, "height": 20}
  // gives OverflowMargin{10, 20}.
  if (j.is_boolean()) return PreventOverflow{j.get<bool>()};
  if (!j.is_object()) return std::unexpected("expected a boolean or an object with \"width\" and \"height\"");
  auto w = member<std::uint32_t>(j, "width");
  if (!w) return std::unexpected(w.error());
  auto h = member<std::uint32_t>(j, "height");
  if (!h) return std::unexpected(h.error());
  return PreventOverflow{OverflowMargin{*w, *h}};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", [r, g, b(, a)] or {"red", "green", "blue"(, "alpha")}.
Converted<Color> convert(const json& j, Tag<Color>) {
  const std::string expected = "expected a colour (\"#rrggbb\", \"#rrggbbaa\", an array or an object)";
  // Alpha starts at 255, so any form without an alpha channel gives an opaque colour.
  std::array<std::uint8_t, 4> c{0, 0, 0, 255};
  if (j.is_string()) {
    std::string_view s = j.get_ref<const std::string&>();
    if (s.empty() || s[0] != '#') return std::unexpected(expected);
    s.remove_prefix(1);
    // Short forms use one hex digit per channel, doubled: "#f80" gives 0xFF, 0x88, 0x00 and alpha
    // 255.
    const bool short_form = s.size() == 3 || s.size() == 4;
    if (!short_form && s.size() != 6 && s.size() != 8) return std::unexpected(expected);
    const std::size_t step = short_form ? 1 : 2;
    // Runs once per channel, 3 or 4 times, reading s[i] in short form and s[2i], s[2i+1]
    // otherwise.
    for (std::size_t i = 0; i * step < s.size(); ++i) {
      int hi = hex_value(s[i * step]);
      int lo = short_form ? hi : hex_value(s[i * step + 1]);
      if (hi < 0 || lo < 0) return std::unexpected(expected);
      c[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
  } else if (j.is_array()) {
    // Each element must be an integer from 0 to 255, so [255, 128, 0] gives alpha 255.
    if (j.size() != 3 && j.size() != 4) return std::unexpected(expected);
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto v = convert(j[i], Tag<std::uint8_t>{});
      if (!v) return std::unexpected(v.error());
      c[i] = *v;
    }
  } else if (j.is_object()) {
    static constexpr std::string_view names[] = {"red", "green", "blue", "alpha"};
    for (std::size_t i = 0; i < 4; ++i) {
      // Only alpha is optional in the object form; red, green and blue must each be present.
      if (i == 3 && !j.contains("alpha")) break;
      auto v = member<std::uint8_t>(j, names[i]);
      if (!v) return std::unexpected(v.error());
      c[i] = *v;
    }
  } else {
    return std::unexpected(expected);
  }
  return Color{c[0], c[1], c[2], c[3]};
}

Converted<std::array<std::uint8_t, 16>> convert(const json& j, Tag<std::array<std::uint8_t, 16>>) {
  // Exactly 16 elements, each converted as a byte from 0 to 255; the first bad element's error is
  // returned without its index.
  if (!j.is_array() || j.size() != 16) return std::unexpected("expected an array of 16 bytes");
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto v = convert(j[i], Tag<std::uint8_t>{});
    if (!v) return std::unexpected(v.error());
    out[i] = *v;
  }
  return out;
}

template <class T>
Converted<std::optional<T>> convert(const json& j, Tag<std::optional<T>>) {
  // JSON null gives an empty optional; any other value must convert as T.
  if (j.is_null()) return std::optional<T>{};
  auto v = convert(j, Tag<T>{});
  if (!v) return std::unexpected(v.error());
  return std::optional<T>{*std::move(v)};
}

Converted<WindowEffects> convert(const json& j, Tag<WindowEffects>) {
  if (!j.is_object()) return std::unexpected("expected an object");
  WindowEffects out;
  // Each member of the effects object is optional, and an absent one keeps its default. Only these
  // four names are read; any other member is ignored.
  if (auto it = j.find("effects"); it != j.end()) {
    if (!it->is_array()) return std::unexpected("member \"effects\": expected an array of strings");
    for (const auto& e : *it) {
      if (!e.is_string()) return std::unexpected("member \"effects\": expected an array of strings");
      out.effects.push_back(e.get<std::string>());
    }
  }
  if (auto it = j.find("state"); it != j.end()) {
    // state, radius and color accept null as well as a value of their own type.
    auto v = convert(*it, Tag<std::optional<std::string>>{});
    if (!v) return std::unexpected("member \"state\": " + v.error());
    out.state = *v;
  }
  if (auto it = j.find("radius"); it != j.end()) {
    auto v = convert(*it, Tag<std::optional<double>>{});
    if (!v) return std::unexpected("member \"radius\": " + v.error());
    out.radius = *v;
  }
  if (auto it = j.find("color"); it != j.end()) {
    auto v = convert(*it, Tag<std::optional<Color>>{});
    if (!v) return std::unexpected("member \"color\": " + v.error());
    out.color = *v;
  }
  return out;
}

// "skipTaskbar" -> "skip-taskbar"; a one-word key has no second form.
std::string hyphenated(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Reads the fields of one JSON object in turn and keeps the first error. Once an error is set,
// every later read does nothing, so callers check error() once at the end.
class FieldReader {
 public:
  explicit FieldReader(const json& object) : object_(object) {}

  // Reads `key` (or one of its other forms) into `out`; leaves `out` at its default when absent.
  template <class T>
  void read(std::string_view key, T& out, bool hyphen_form = true, std::string_view third_form = {}) {
    if (error_) return;
    // Up to three names: the key, its hyphenated form unless hyphen_form is false, and third_form
    // when one is given.
    std::string forms[3] = {std::string(key), hyphen_form ? hyphenated(key) : std::string(), std::string(third_form)};
    const json* found = nullptr;
    for (const auto& form : forms) {
      // Empty forms and forms equal to the key are skipped, so a one-word key is not looked up
      // twice and reported as its own duplicate.
      if (form.empty() || (&form != &forms[0] && form == forms[0])) continue;
      auto it = object_.find(form);
      if (it == object_.end()) continue;
      // Two forms present at once is an error, for example "minWidth" and "min-width" in the same
      // object, even when their values agree.
      if (found) {
        error_ = "duplicate field `" + std::string(key) + "`";
        return;
      }
      found = &*it;
    }
    if (!found) return;
    // A null that is present is passed to convert; it converts only when the field's type is a
    // std::optional.
    auto value = convert(*found, Tag<T>{});
    if (!value) {
      error_ = "invalid value for `" + std::string(key) + "`: " + value.error();
      return;
    }
    // out changes only on success, so a failed or absent field keeps its previous value.
    out = *std::move(value);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const json& object_;
  std::optional<std::string> error_;
};

}  // namespace

std::string window_url_text(const WindowUrl& url) {
  if (const auto* app = std::get_if<AppPath>(&url)) return app->path;
  if (const auto* ext = std::get_if<ExternalUrl>(&url)) return ext->url.href();
  return std::get<CustomProtocolUrl>(url).url.href();
}

std::expected<WindowDefinition, std::string> read_window_definition(const nlohmann::json& value) {
  // Only an object is accepted. Unknown members are ignored, since only the listed keys are looked
  // up.
  if (!value.is_object()) return std::unexpected("invalid window definition: expected a JSON object");
  WindowDefinition d;
  FieldReader r(value);
  // Reads run in this order and stop at the first error, so the reported field is the first bad
  // one in this list, not in the JSON.
  r.read("label", d.label);
  r.read("create", d.create);
  r.read("url", d.url);
  r.read("userAgent", d.user_agent);
  r.read("dragDropEnabled", d.drag_drop_enabled);
  r.read("center", d.center);
  r.read("x", d.x);
  r.read("y", d.y);
  r.read("width", d.width);
  r.read("height", d.height);
  r.read("minWidth", d.min_width);
  r.read("minHeight", d.min_height);
  r.read("maxWidth", d.max_width);
  r.read("maxHeight", d.max_height);
  r.read("preventOverflow", d.prevent_overflow);
  r.read("resizable", d.resizable);
  r.read("maximizable", d.maximizable);
  r.read("minimizable", d.minimizable);
  r.read("closable", d.closable);
  r.read("title", d.title);
  r.read("fullscreen", d.fullscreen);
  r.read("focus", d.focus);
  r.read("focusable", d.focusable);
  r.read("transparent", d.transparent);
  r.read("maximized", d.maximized);
  r.read("visible", d.visible);
  r.read("decorations", d.decorations);
  r.read("alwaysOnBottom", d.always_on_bottom);
  r.read("alwaysOnTop", d.always_on_top);
  r.read("visibleOnAllWorkspaces", d.visible_on_all_workspaces);
  r.read("contentProtected", d.content_protected);
  r.read("skipTaskbar", d.skip_taskbar);
  r.read("windowClassname", d.window_classname, /*hyphen_form=*/false);
  r.read("theme", d.theme);
  r.read("titleBarStyle", d.title_bar_style);
  r.read("trafficLightPosition", d.traffic_light_position);
  r.read("hiddenTitle", d.hidden_title);
  r.read("acceptFirstMouse", d.accept_first_mouse);
  r.read("tabbingIdentifier", d.tabbing_identifier);
  r.read("additionalBrowserArgs", d.additional_browser_args);
  r.read("shadow", d.shadow);
  r.read("windowEffects", d.window_effects);
  r.read("incognito", d.incognito);
  r.read("parent", d.parent);
  r.read("proxyUrl", d.proxy_url);
  r.read("zoomHotkeysEnabled", d.zoom_hotkeys_enabled);
  r.read("browserExtensionsEnabled", d.browser_extensions_enabled);
  r.read("useHttpsScheme", d.use_https_scheme);
  r.read("devtools", d.devtools);
  r.read("backgroundColor", d.background_color);
  r.read("backgroundThrottling", d.background_throttling);
  r.read("javascriptDisabled", d.javascript_disabled);
  r.read("allowLinkPreview", d.allow_link_preview);
  // Also read under the snake-case "disable_input_accessory_view"; any two of the three forms
  // together count as a duplicate.
  r.read("disableInputAccessoryView", d.disable_input_accessory_view, true, "disable_input_accessory_view");
  r.read("dataDirectory", d.data_directory);
  r.read("dataStoreIdentifier", d.data_store_identifier);
  r.read("scrollBarStyle", d.scroll_bar_style);
  r.read("activityName", d.activity_name);
  r.read("createdByActivityName", d.created_by_activity_name);
  r.read("requestedBySceneIdentifier", d.requested_by_scene_identifier);
  r.read("generalAutofillEnabled", d.general_autofill_enabled);
  if (r.error()) return std::unexpected(*r.error());
  return d;
}

bool is_notification(const WindowDefinition& definition) {
  // True only when all three hold: no focus, always on top and hidden from the taskbar.
  // notification_popup_definition sets exactly these.
  return !definition.focus && definition.always_on_top && definition.skip_taskbar;
}

// Fields not set here keep WindowDefinition's defaults, which read_window_definition also starts
// from.
WindowDefinition main_window_definition(qv::url::Url url) {
  WindowDefinition d;
  d.label = "main";
  d.url = ExternalUrl{std::move(url)};
  d.center = true;
  d.width = 1280;
  d.height = 820;
  d.min_width = 960;
  d.min_height = 640;
  d.title = "";
  d.decorations = false;
  d.theme = Theme::dark;
  d.devtools = false;
  d.scroll_bar_style = ScrollBarStyle::fluent_overlay;
  return d;
}

// Starts hidden, unfocused, transparent and always on top at 360 by 96, so is_notification holds
// for it.
WindowDefinition notification_popup_definition(qv::url::Url url) {
  WindowDefinition d;
  d.label = "notification-popup";
  d.url = ExternalUrl{std::move(url)};
  d.width = 360;
  d.height = 96;
  d.resizable = false;
  d.title = "";
  d.focus = false;
  d.transparent = true;
  d.visible = false;
  d.decorations = false;
  d.always_on_top = true;
  d.skip_taskbar = true;
  d.theme = Theme::dark;
  d.shadow = false;
  d.devtools = false;
  d.scroll_bar_style = ScrollBarStyle::fluent_overlay;
  return d;
}

}  // namespace qv::config
