/*
 * Tests read_window_definition, which turns a JSON value into a WindowDefinition or returns an
 * error message. It covers the defaults for missing keys, reading back the two configured windows,
 * the accepted key spellings, each kind of value and each error text. It also tests
 * is_notification. read_ok reports the input and the error when reading fails, then returns a
 * default definition so later checks can still run.
 */
#include "src/config/window_definition.h"

#include <gtest/gtest.h>

namespace {

using namespace qv::config;
using nlohmann::json;

WindowDefinition read_ok(const json& j) {
  auto d = read_window_definition(j);
  EXPECT_TRUE(d.has_value()) << j.dump() << ": " << (d ? "" : d.error());
  return d.value_or(WindowDefinition{});
}

TEST(WindowDefinitionReader, MissingKeysTakeTheDefaults) {
  const WindowDefinition d = read_ok(json::object());
  // An empty object equals a default-constructed definition. The lines below pin those defaults to
  // concrete values.
  EXPECT_EQ(d, WindowDefinition{});
  EXPECT_EQ(d.label, "main");
  EXPECT_EQ(d.url, WindowUrl{AppPath{"index.html"}});
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
  EXPECT_EQ(d.title.size(), 9u);
  EXPECT_TRUE(d.create && d.drag_drop_enabled && d.resizable && d.focus && d.visible && d.decorations && d.shadow &&
              d.allow_link_preview && d.general_autofill_enabled);
  EXPECT_FALSE(d.center || d.transparent || d.always_on_top || d.skip_taskbar || d.disable_input_accessory_view);
  EXPECT_FALSE(d.theme || d.devtools || d.min_width || d.x || d.prevent_overflow);
  EXPECT_EQ(d.scroll_bar_style, ScrollBarStyle::default_style);
  EXPECT_EQ(d.title_bar_style, TitleBarStyle::visible);
}

// The configured windows written as configuration JSON read back to the same definitions.
TEST(WindowDefinitionReader, ReadsTheConfiguredWindows) {
  // One object mixes camelCase keys ("minWidth") and hyphenated keys ("min-height"), showing both
  // spellings are read.
  const json main = {{"label", "main"},      {"url", "https://example.test/chat?desktop=1"},
                     {"center", true},       {"width", 1280},
                     {"height", 820},        {"minWidth", 960},
                     {"min-height", 640},    {"title", ""},
                     {"decorations", false}, {"theme", "dark"},
                     {"devtools", false},    {"scrollBarStyle", "fluentOverlay"}};
  // Must equal the definition main_window_definition builds from the same parsed URL.
  EXPECT_EQ(read_ok(main), main_window_definition(qv::url::Url::parse("https://example.test/chat?desktop=1").value()));

  // clang-format off
  const json popup = {{"label", "notification-popup"}, {"url", "https://example.test/desktop-notification"},
                      {"width", 360}, {"height", 96}, {"resizable", false}, {"title", ""}, {"focus", false},
                      {"transparent", true}, {"visible", false}, {"decorations", false},
                      {"always-on-top", true}, {"skipTaskbar", true}, {"theme", "dark"}, {"shadow", false},
                      {"devtools", false}, {"scroll-bar-style", "fluentOverlay"}};
  // clang-format on
  EXPECT_EQ(read_ok(popup),
            notification_popup_definition(qv::url::Url::parse("https://example.test/desktop-notification").value()));
}

// Only a window that is made unfocused, stays above the others and has no taskbar entry is a
// notification (never focused, placed by the program): the popup, not main, not one of the three.
TEST(WindowDefinition, ANotificationIsUnfocusedAboveAndOutsideTheTaskbar) {
  const auto url = qv::url::Url::parse("https://example.test/").value();
  EXPECT_TRUE(is_notification(notification_popup_definition(url)));
  EXPECT_FALSE(is_notification(main_window_definition(url)));
  EXPECT_FALSE(is_notification(WindowDefinition{}));
  // Each round removes exactly one of the three required properties, and any single removal must
  // be enough to fail.
  for (int left_out = 0; left_out < 3; ++left_out) {
    WindowDefinition d = notification_popup_definition(url);
    if (left_out == 0) d.focus = true;
    if (left_out == 1) d.always_on_top = false;
    if (left_out == 2) d.skip_taskbar = false;
    EXPECT_FALSE(is_notification(d)) << left_out;
  }
}

TEST(WindowDefinitionReader, AcceptsEachFormOfAKey) {
  EXPECT_TRUE(read_ok({{"skipTaskbar", true}}).skip_taskbar);
  EXPECT_TRUE(read_ok({{"skip-taskbar", true}}).skip_taskbar);
  EXPECT_EQ(read_ok({{"user-agent", "UA"}}).user_agent, "UA");
  EXPECT_EQ(read_ok({{"requested-by-scene-identifier", "s"}}).requested_by_scene_identifier, "s");
  for (const char* key : {"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view"})
    EXPECT_TRUE(read_ok({{key, true}}).disable_input_accessory_view) << key;
  // "windowClassname" has no hyphenated form, and other snake-case keys are unknown (ignored).
  EXPECT_EQ(read_ok({{"windowClassname", "qv"}}).window_classname, "qv");
  // The hyphenated spelling is not recognised and is silently ignored, so the field stays absent.
  EXPECT_FALSE(read_ok({{"window-classname", "qv"}}).window_classname.has_value());
  EXPECT_FALSE(read_ok({{"skip_taskbar", true}}).skip_taskbar);
}

TEST(WindowDefinitionReader, ValueKinds) {
  // The URL kind follows from the text: an http URL is external, a bare path is an app path, and
  // the qvapp scheme is a custom protocol.
  EXPECT_TRUE(std::holds_alternative<ExternalUrl>(read_ok({{"url", "http://127.0.0.1:47800/chat"}}).url));
  EXPECT_EQ(read_ok({{"url", "pages/a.html"}}).url, WindowUrl{AppPath{"pages/a.html"}});
  EXPECT_TRUE(std::holds_alternative<CustomProtocolUrl>(read_ok({{"url", "qvapp://localhost/x"}}).url));

  EXPECT_EQ(read_ok({{"preventOverflow", true}}).prevent_overflow, PreventOverflow{true});
  EXPECT_EQ(read_ok({{"preventOverflow", {{"width", 10}, {"height", 20}}}}).prevent_overflow,
            PreventOverflow{(OverflowMargin{10, 20})});
  // Hex colours read two digits per channel: 0x0b=11, 0x0d=13, 0x10=16. Alpha defaults to 255, and
  // an eighth and ninth digit 0x80 give 128. In the three-digit form each digit is doubled, so "f"
  // becomes 0xff=255.
  EXPECT_EQ(read_ok({{"backgroundColor", "#0b0d10"}}).background_color, (Color{11, 13, 16, 255}));
  EXPECT_EQ(read_ok({{"backgroundColor", "#0b0d1080"}}).background_color, (Color{11, 13, 16, 128}));
  EXPECT_EQ(read_ok({{"backgroundColor", "#fff"}}).background_color, (Color{255, 255, 255, 255}));
  // A three-element array takes alpha 255, while the object form states alpha outright.
  EXPECT_EQ(read_ok({{"backgroundColor", {1, 2, 3}}}).background_color, (Color{1, 2, 3, 255}));
  EXPECT_EQ(read_ok({{"backgroundColor", {{"red", 1}, {"green", 2}, {"blue", 3}, {"alpha", 4}}}}).background_color,
            (Color{1, 2, 3, 4}));
  EXPECT_EQ(read_ok({{"trafficLightPosition", {{"x", 5}, {"y", 6.5}}}}).traffic_light_position, (Position{5, 6.5}));
  EXPECT_EQ(read_ok({{"backgroundThrottling", "suspend"}}).background_throttling, BackgroundThrottling::suspend);
  EXPECT_EQ(read_ok({{"titleBarStyle", "overlay"}}).title_bar_style, TitleBarStyle::overlay);
  EXPECT_EQ(read_ok({{"dataDirectory", "../data"}}).data_directory, std::filesystem::path("../data"));
  // Exactly 16 numbers are required. The last one, 255, shows the full byte range is accepted.
  EXPECT_EQ(read_ok({{"dataStoreIdentifier", json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255})}})
                .data_store_identifier.value()[15],
            255);
  // Only the listed members are set: the effect list and a radius of 4.0. The two other members
  // stay empty.
  EXPECT_EQ(read_ok({{"windowEffects", {{"effects", {"mica"}}, {"radius", 4}}}}).window_effects,
            (WindowEffects{{"mica"}, std::nullopt, 4.0, std::nullopt}));
  // null leaves an optional field absent.
  EXPECT_FALSE(read_ok({{"devtools", nullptr}, {"theme", nullptr}}).devtools.has_value());
  // The proxy value is parsed as a URL, and its href gives back the same text.
  EXPECT_EQ(read_ok({{"proxyUrl", "socks5://127.0.0.1:9050"}}).proxy_url->url.href(), "socks5://127.0.0.1:9050");
}

TEST(WindowDefinitionReader, RejectsBadInputWithTheKeyNamed) {
  struct Case {
    json input;
    std::string error;
  };
  // Value errors name the key as written in the input. Duplicate errors name the camelCase form,
  // whichever spellings collided. The "FluentOverlay" case shows enum values are case-sensitive. A
  // number outside 0 to 255, or a negative width, is rejected.
  const Case cases[] = {
      {json::array(), "invalid window definition: expected a JSON object"},
      {{{"width", "wide"}}, "invalid value for `width`: expected a number"},
      {{{"visible", 1}}, "invalid value for `visible`: expected a boolean"},
      {{{"label", nullptr}}, "invalid value for `label`: expected a string"},
      {{{"theme", "blue"}}, "invalid value for `theme`: expected \"light\" or \"dark\""},
      {{{"scrollBarStyle", "FluentOverlay"}},
       "invalid value for `scrollBarStyle`: expected \"default\" or \"fluentOverlay\""},
      {{{"backgroundColor", "#12345"}},
       "invalid value for `backgroundColor`: expected a colour (\"#rrggbb\", \"#rrggbbaa\", an array or an object)"},
      {{{"backgroundColor", {1, 2, 300}}}, "invalid value for `backgroundColor`: expected an integer 0 to 255"},
      {{{"preventOverflow", {{"width", -1}, {"height", 2}}}},
       "invalid value for `preventOverflow`: member \"width\": expected an unsigned 32-bit integer"},
      {{{"trafficLightPosition", {{"x", 1}}}}, "invalid value for `trafficLightPosition`: missing member \"y\""},
      {{{"dataStoreIdentifier", {1, 2}}}, "invalid value for `dataStoreIdentifier`: expected an array of 16 bytes"},
      {{{"skipTaskbar", true}, {"skip-taskbar", false}}, "duplicate field `skipTaskbar`"},
      {{{"disable_input_accessory_view", true}, {"disableInputAccessoryView", true}},
       "duplicate field `disableInputAccessoryView`"},
  };
  for (const Case& c : cases) {
    auto d = read_window_definition(c.input);
    ASSERT_FALSE(d.has_value()) << c.input.dump();
    EXPECT_EQ(d.error(), c.error) << c.input.dump();
  }
  // Only the prefix is checked, because the rest of the message comes from the URL parser.
  auto bad_proxy = read_window_definition({{"proxyUrl", "no scheme"}});
  ASSERT_FALSE(bad_proxy.has_value());
  EXPECT_TRUE(bad_proxy.error().starts_with("invalid value for `proxyUrl`: ")) << bad_proxy.error();
}

}  // namespace
