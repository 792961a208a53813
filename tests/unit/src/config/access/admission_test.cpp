#include "src/config/access/admission.h"

#include "platform/webshell/command_texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::config {
namespace {

class Admission : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GrantLiterals l;
    l.origin_pattern = "https://quorvella.ru/*";
    auto built = build_allowed_commands(l);
    ASSERT_TRUE(built) << built.error();
    map_ = new AllowedCommands(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete map_;
    map_ = nullptr;
  }

  static std::expected<std::vector<const CommandGrant*>, std::string> admit(
      std::string_view key, std::string_view window = "main",
      std::string_view url = "https://quorvella.ru/chat?desktop=1") {
    return resolve_grants(*map_, classing_, key, window, window, url);
  }

  static inline AllowedCommands* map_ = nullptr;
  static inline const PageClassing classing_{"qvapp", "localhost"};
};

TEST_F(Admission, KeysGrantedAndRefusedPerArea) {
  const std::pair<const char*, bool> cases[] = {
      {"desktop_set_unread", true},
      {"desktop_quit", true},
      {"desktop_update_check", true},
      {"notification_permission_state", true},
      {"request_notification_permission", true},
      {"plugin:event|listen", true},
      {"plugin:app|version", true},
      {"plugin:app|shell_version", true},
      {"plugin:app|app_show", false},
      {"plugin:app|set_app_theme", false},
      {"plugin:webview|webview_size", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:webview|create_webview_window", false},
      {"plugin:webview|webview_close", false},
      {"plugin:window|close", true},
      {"plugin:window|minimize", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|is_enabled", true},
      {"plugin:menu|is_enabled", true},
      {"plugin:window|unminimize", false},
      {"plugin:window|show", false},
      {"plugin:window|hide", false},
      {"plugin:autostart|is_enabled", false},
      {"plugin:process|exit", false},
      {"plugin:updater|check", false},
      {"plugin:notification|notify", false},
      {"plugin:notification|is_permission_granted", false},
      // Exact keys only.
      {"plugin:core:window|close", false},
      {"window|close", false},
      {"Desktop_set_unread", false},
      {"desktop_set_unread ", false},
      {"no_such_command", false},
      {"", false},
  };
  for (const auto& [key, admitted] : cases) {
    auto r = admit(key);
    EXPECT_EQ(r.has_value(), admitted) << key;
    if (r) {
      ASSERT_EQ(r->size(), 1u) << key;
      EXPECT_FALSE((*r)[0]->context.is_local()) << key;  // the remote grant admits service pages
    } else {
      EXPECT_EQ(r.error(), "Command " + std::string(key) + " not allowed by ACL");
    }
  }
}

TEST_F(Admission, WindowLabelsAndPageOrigins) {
  const struct {
    const char* window;
    const char* url;
    bool admitted;
  } cases[] = {
      {"main", "https://quorvella.ru/chat?desktop=1", true},
      {"notification-popup", "https://quorvella.ru/desktop-notification", true},
      {"tray-popup", "https://quorvella.ru/desktop-tray", true},
      {"settings", "https://quorvella.ru/chat", false},
      {"", "https://quorvella.ru/chat", false},
      {"Main", "https://quorvella.ru/chat", false},
      {"main", "https://quorvella.ru:443/chat", true},
      {"main", "https://quorvella.ru:8443/chat", false},
      {"main", "http://quorvella.ru/chat", false},
      {"main", "https://evil.example/chat", false},
      {"main", "https://a.quorvella.ru/", false},
      {"main", "https://u:p@quorvella.ru/", true},
      {"main", "not a url", false},
      {"main", "", false},
      {"main", "qvapp://localhost/index.html", true},  // local: through the local grant
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admit("plugin:event|listen", c.window, c.url).has_value(), c.admitted) << c.window << " " << c.url;
  }
}

TEST_F(Admission, LocalPagesUseTheLocalGrantOnly) {
  for (const char* url : {"qvapp://localhost/index.html", "qvapp://localhost/", "qvapp://localhost/a/b?x#y"}) {
    auto r = admit("desktop_quit", "main", url);
    ASSERT_TRUE(r) << url;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0]->context.is_local()) << url;
    EXPECT_FALSE(admit("desktop_quit", "other-window", url)) << url;
  }
  // The program's own scheme alone is local: the names under ".localhost" resolve to the loopback
  // interface, where any local process may serve a page, so they are ordinary remote pages.
  for (const char* url : {"http://qvapp.localhost/index.html", "https://qvapp.localhost/",
                          "http://qvapp.localhost:47901/", "qvapp://other/index.html", "qvapp://localhost:8080/",
                          "qvapp:index.html", "ws://qvapp.localhost/", "http://localhost/", "file:///index.html"}) {
    EXPECT_FALSE(admit("desktop_quit", "main", url)) << url;
  }
}

// The URL that came with the call decides, not a window's: the same key and window are admitted
// or refused by the calling document's URL alone (the cache of the last parse must not leak).
TEST_F(Admission, EachCallIsJudgedByItsOwnUrl) {
  const std::pair<const char*, bool> sequence[] = {
      {"https://quorvella.ru/chat", true},
      {"http://qvapp.localhost:47901/", false},
      {"https://quorvella.ru/chat", true},
      {"https://evil.example/", false},
      {"qvapp://localhost/index.html", true},
      {"http://qvapp.localhost/index.html", false},
      {"", false},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [url, admitted] : sequence) {
      EXPECT_EQ(admit("desktop_set_unread", "main", url).has_value(), admitted) << url;
    }
  }
}

TEST_F(Admission, ClassingByScheme) {
  const PageClassing c{"own", "app.host"};
  const std::pair<const char*, bool> cases[] = {
      {"own://app.host/", true},         {"OWN://app.host/x", true}, {"own://app.host", true},
      {"own://app.hostx/", false},       {"own://other/", false},    {"http://app.host/", false},
      {"https://own.localhost/", false}, {"own:/app.host/", false},  {"own://user@app.host/", false},
      {"own://app.host:80/", false},
  };
  for (const auto& [url, local] : cases) {
    auto u = qv::url::Url::parse(url);
    ASSERT_TRUE(u) << url;
    EXPECT_EQ(is_local_page(c, *u), local) << url;
  }
}

TEST(FailurePage, MayCallItsWindowButtonsOnItsOwnWindowOnly) {
  for (const char* allowed : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                              "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"})
    EXPECT_TRUE(failure_page_may_call(allowed, "main", nullptr)) << allowed;
  for (const char* refused : {"desktop_quit", "plugin:event|emit", "plugin:window|set_title", "plugin:window|title",
                              "plugin:window|minimize ", "plugin:webview|get_all_webviews"})
    EXPECT_FALSE(failure_page_may_call(refused, "main", nullptr)) << refused;

  const std::pair<nlohmann::ordered_json, bool> arguments[] = {
      {nlohmann::ordered_json::object(), true},
      {nlohmann::ordered_json::array({"other"}), true},
      {{{"label", nullptr}}, true},
      {{{"label", "main"}}, true},
      {{{"label", "notification-popup"}}, false},
      {{{"label", "main "}}, false},
      {{{"label", 7}}, false},
  };
  for (const auto& [args, admitted] : arguments)
    EXPECT_EQ(failure_page_may_call("plugin:window|close", "main", &args), admitted) << args.dump();
}

TEST(AdmissionTexts, RefusalTexts) {
  EXPECT_EQ(webshell::command_not_allowed("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
  EXPECT_EQ(webshell::command_not_found("internal_toggle_devtools"), "Command internal_toggle_devtools not found");
}

}  // namespace
}  // namespace qv::config
