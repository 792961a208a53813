#include "src/config/app_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/base64/base64.h"
#include "platform/components/updates/endpoint_template.h"
#include "src/config/build_values.h"

namespace {

using namespace qv::config;

// One context for the whole suite: it is immutable.
const AppContext& context() {
  static const AppContext ctx = build_app_context(make_asset_table());
  return ctx;
}

std::string origin() { return std::string(service_origin()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppContext, IdentityAndVersion) {
  const AppIdentity& id = context().identity;
  EXPECT_EQ(id.name, "Quorvella");
  EXPECT_EQ(id.version, (qv::semver::Version{0, 5, 5, {}, {}}));
  EXPECT_LT(qv::semver::compare(id.version, qv::semver::parse("0.5.6").value()), 0);
  EXPECT_LT(qv::semver::compare(id.version, qv::semver::parse("0.6.0").value()), 0);
  EXPECT_EQ(id.authors, "Quorvella");
  EXPECT_EQ(id.description, "Quorvella desktop client");
  EXPECT_EQ(id.package_name, "quorvella-desktop");

  const AppConfig& config = context().config;
  EXPECT_EQ(config.product_name, "Quorvella");
  EXPECT_EQ(config.version, "0.5.5");
  EXPECT_EQ(config.identifier, "ru.quorvella.desktop");
}

TEST(AppContext, SettingsAreTheFixedOnes) {
  const AppConfig& config = context().config;
  const SecuritySettings& security = config.app.security;
  EXPECT_FALSE(security.content_security_policy || security.dev_content_security_policy ||
               security.keep_served_policies_unmodified || security.local_file_access ||
               security.bridge_isolation_page || security.freeze_prototype || security.response_headers);
  EXPECT_TRUE(security.local_file_access_paths.empty());
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_FALSE(config.app.tray_icon.has_value());
  EXPECT_TRUE(config.app.page_api);
  EXPECT_FALSE(config.app.reserved_switch_1 || config.app.reserved_switch_2);

  const auto* frontend = std::get_if<FrontendDirectory>(&config.build.frontend);
  ASSERT_NE(frontend, nullptr);
  EXPECT_EQ(frontend->path.native(), "../dist");  // kept as written, parent step included

  const std::vector<std::filesystem::path> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.ico"};
  EXPECT_EQ(config.installer.icons, icons);
}

TEST(AppContext, TwoWindowsMainFirst) {
  const auto& windows = context().config.app.windows;
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], main_window_definition(qv::url::Url::parse(origin() + "/chat?desktop=1").value()));
  EXPECT_EQ(windows[1], notification_popup_definition(qv::url::Url::parse(origin() + "/desktop-notification").value()));
  EXPECT_EQ(window_url_text(windows[0].url), origin() + "/chat?desktop=1");
  EXPECT_EQ(window_url_text(windows[1].url), origin() + "/desktop-notification");
  for (const auto& w : windows) EXPECT_NE(w.label, "tray-popup");
}

TEST(AppContext, ComponentSettings) {
  const ComponentSettings& settings = context().config.components;
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_TRUE(settings.contains("deep-link") && settings.contains("updater"));
  for (const char* absent : {"autostart", "notification", "process", "single-instance"})
    EXPECT_FALSE(settings.contains(absent)) << absent;

  EXPECT_EQ(settings.at("deep-link").dump(), R"({"desktop":{"schemes":["quorvella"]}})");

  const nlohmann::json& updater = settings.at("updater");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));  // ordered by name
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint, origin() + "/desktop-updates/stable/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(qv::components::fill_endpoint_template(endpoint, "windows", "x86_64", "0.5.5"),
            origin() + "/desktop-updates/stable/windows/x86_64/0.5.5");
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"quiet"})");

  // The key is the base64 of a committed minisign public-key file: the release key, or the
  // test key when the client is built against the development service.
  const std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey, update_pubkey());
  const char* source = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  auto encoded = [&](const char* rel) {
    const std::string text = read_file(std::string(source) + rel);
    return qv::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_TRUE(pubkey == encoded("/keys/release.pub") || pubkey == encoded("/tests/fixtures/minisign/test.pub"));
}

TEST(EndpointTemplate, EncodedFormsAndVersionEscapes) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::string filled;
  };
  const Case cases[] = {
      {"https://h/u/{{target}}/{{arch}}/{{current_version}}", "0.5.5", "https://h/u/windows/x86_64/0.5.5"},
      {"https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "0.5.5",
       "https://h/u/windows/x86_64/0.5.5"},
      {"https://h/{{target}}?a={{arch}}&b={{arch}}", "1.0.0", "https://h/windows?a=x86_64&b=x86_64"},
      {"https://h/{{current_version}}", "1.0.0-rc.1+build.5", "https://h/1.0.0-rc.1%2Bbuild.5"},
      {"https://h/{{current_version}}", std::string("1\x7f\n", 3), "https://h/1%7F%0A"},
      {"https://h/{{bundle_type}}/{{target}}", "0.5.5", "https://h/{{bundle_type}}/windows"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::components::fill_endpoint_template(c.endpoint, "windows", "x86_64", c.version), c.filled)
        << c.endpoint;
}

TEST(AppContext, DefaultWindowIcon) {
  const IconImage& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  const auto px = icon.rgba();
  ASSERT_EQ(px.size(), 1024u);
  EXPECT_TRUE(std::holds_alternative<std::span<const std::uint8_t>>(icon.pixels));  // static, borrowed
  auto at = [&](int x, int y) { return px.subspan(static_cast<std::size_t>((y * 16 + x) * 4), 4); };
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;
  // The one-pixel margin is empty; the outermost drawn ring is soft.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(at(i, 0)[3], 0);
    EXPECT_EQ(at(0, i)[3], 0);
  }
  for (int i = 3; i < 13; ++i) {
    EXPECT_GE(at(1, i)[3], 0x2F);
    EXPECT_LE(at(1, i)[3], 0x8E);
  }
  // The square's colour, and a white wave only in its middle rows.
  const std::uint8_t square[4] = {11, 13, 16, 255};
  EXPECT_TRUE(std::equal(square, square + 4, at(8, 3).begin()));
  int white_rows_min = 16, white_rows_max = -1;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (at(x, y)[0] == 255 && at(x, y)[1] == 255 && at(x, y)[2] == 255) {
        white_rows_min = std::min(white_rows_min, y);
        white_rows_max = std::max(white_rows_max, y);
      }
  EXPECT_GE(white_rows_min, 4);
  EXPECT_LE(white_rows_max, 12);
  EXPECT_LT(white_rows_min, white_rows_max);
}

TEST(AppContext, AccessRulesHoldTheResolvedGrants) {
  const AccessRules& rules = context().access_rules;
  EXPECT_EQ(rules.manifests.size(), 16u);
  ASSERT_EQ(rules.allowed_commands.size(), kGrantedCommandCount);
  for (const auto& [key, grants] : rules.allowed_commands) {
    ASSERT_EQ(grants.size(), 2u) << key;
    EXPECT_TRUE(grants[0].context.is_local()) << key;
    ASSERT_FALSE(grants[1].context.is_local()) << key;
    EXPECT_EQ(grants[1].context.origin->text, origin() + "/*");
    for (const auto& grant : grants) {
      ASSERT_EQ(grant.window_globs.size(), 3u);
      EXPECT_EQ(grant.window_globs[0].text(), "main");
      EXPECT_EQ(grant.window_globs[1].text(), "notification*");
      EXPECT_EQ(grant.window_globs[2].text(), "tray*");
      EXPECT_TRUE(grant.webview_globs.empty());
      EXPECT_FALSE(grant.scope_key.has_value());
    }
  }
  EXPECT_TRUE(rules.denied_commands.empty());
  EXPECT_TRUE(rules.scopes.grant_scopes.empty() && rules.scopes.component_scopes.empty());
  EXPECT_TRUE(rules.own_commands_checked);
}

// The granted shell commands are exactly what the "core" default set and the four extra window
// permissions allow, and the own commands exactly those of "__app-acl__".
TEST(AppContext, GrantsAgreeWithTheManifests) {
  const AccessRules& rules = context().access_rules;
  std::set<std::string> expected;
  auto add_allowed = [&](const std::string& manifest_key, const std::string& permission) {
    const PermissionEntry& entry = rules.manifests.at(manifest_key).permissions.at(permission);
    for (const auto& command : entry.allowed_commands) {
      const std::string area = manifest_key == "__app-acl__" ? "" : manifest_key.substr(5);
      expected.insert(area.empty() ? command : "plugin:" + area + "|" + command);
    }
  };
  for (const std::string& ref : rules.manifests.at("core").default_set->permissions) {
    const std::string key = ref.substr(0, ref.rfind(':'));
    for (const std::string& permission : rules.manifests.at(key).default_set->permissions) add_allowed(key, permission);
  }
  for (const char* extra : {"allow-close", "allow-minimize", "allow-start-dragging", "allow-toggle-maximize"})
    add_allowed("core:window", extra);
  for (const auto& [name, entry] : rules.manifests.at("__app-acl__").permissions) add_allowed("__app-acl__", name);

  std::set<std::string> granted;
  for (const auto& [key, grants] : rules.allowed_commands) granted.insert(key);
  EXPECT_EQ(granted, expected);
}

TEST(AppContext, AssetsAndPageScripts) {
  ASSERT_NE(context().assets, nullptr);
  auto page = context().assets->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->begin(), page->end()), "<!doctype html><html><body></body></html>");
  // The shell's own script first: it defines the page API's global object the others extend.
  const auto& scripts = context().page_scripts;
  ASSERT_EQ(scripts.size(), 6u);
  for (const auto& script : scripts) EXPECT_FALSE(script.empty());
  EXPECT_NE(scripts[0].find("window.quorvella"), std::string_view::npos);
}

TEST(AppContext, TwoBuildsAreEqual) {
  const AppContext other = build_app_context(make_asset_table());
  EXPECT_EQ(other.config.app.windows, context().config.app.windows);
  EXPECT_EQ(other.config.components, context().config.components);
  EXPECT_EQ(other.access_rules.manifests, context().access_rules.manifests);
  EXPECT_EQ(other.identity.version, context().identity.version);
  std::vector<std::string> a, b;
  for (const auto& [key, grants] : other.access_rules.allowed_commands) a.push_back(key);
  for (const auto& [key, grants] : context().access_rules.allowed_commands) b.push_back(key);
  EXPECT_EQ(a, b);
}

}  // namespace
