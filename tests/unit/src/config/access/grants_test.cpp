#include "src/config/access/grants.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::config {
namespace {

GrantLiterals production() {
  GrantLiterals l;
  l.origin_pattern = "https://quorvella.ru/*";
  return l;
}

TEST(Grants, MapHoldsEveryGrantedKeyInByteOrderEachWithLocalThenRemoteGrant) {
  auto map = build_allowed_commands(production());
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), kGrantedCommandCount);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *map) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_TRUE(std::equal(keys.begin(), keys.end(), kGrantedCommandKeys.begin()));
  EXPECT_EQ(keys.front(), "desktop_capture_sources");
  EXPECT_EQ(keys[13], "notify_message");
  EXPECT_EQ(keys[14], "plugin:app|bundle_type");
  EXPECT_EQ(keys[kGrantedCommandCount - 2], "plugin:window|toggle_maximize");
  EXPECT_EQ(keys.back(), "request_notification_permission");
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("plugin:"); }),
            std::ptrdiff_t(kGrantedShellCommandCount));
  EXPECT_TRUE(map->contains("plugin:app|shell_version"));

  // Per area, as the grant list fixes them.
  const std::pair<const char*, int> areas[] = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 32}};
  for (const auto& [area, count] : areas) {
    const std::string prefix = std::string("plugin:") + area + "|";
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [&](const std::string& k) { return k.starts_with(prefix); }),
              count)
        << area;
  }
  for (auto own : kOwnCommands) EXPECT_TRUE(map->contains(own)) << own;

  for (const auto& [key, grants] : *map) {
    ASSERT_EQ(grants.size(), 2u) << key;
    EXPECT_TRUE(grants[0].context.is_local()) << key;
    ASSERT_FALSE(grants[1].context.is_local()) << key;
    EXPECT_EQ(grants[1].context.origin->text, "https://quorvella.ru/*");
    for (const auto& g : grants) {
      EXPECT_FALSE(g.scope_key.has_value());
      EXPECT_TRUE(g.webview_globs.empty());
      ASSERT_EQ(g.window_globs.size(), 3u);
      EXPECT_EQ(g.window_globs[0].text(), "main");
      EXPECT_EQ(g.window_globs[1].text(), "notification*");
      EXPECT_EQ(g.window_globs[2].text(), "tray*");
    }
  }
  // Every key compiles its own pattern: nothing is shared between keys.
  EXPECT_NE(map->at("desktop_quit")[1].context.origin->compiled.get(),
            map->at("desktop_set_unread")[1].context.origin->compiled.get());
}

TEST(Grants, BuildFailsAtTheFirstBadTextWithItsDescription) {
  GrantLiterals bad_glob = production();
  bad_glob.window_globs = {"main", "[notification"};
  auto r = build_allowed_commands(bad_glob);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unclosed character class at position 0");

  GrantLiterals bad_pattern = production();
  bad_pattern.origin_pattern = "/relative/*";
  auto p = build_allowed_commands(bad_pattern);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("Invalid URL pattern"), std::string::npos) << p.error();
}

TEST(OriginPattern, CompilesToTheEightComponents) {
  auto p = compile_origin_pattern("https://quorvella.ru/*");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->text, "https://quorvella.ru/*");
  const auto& c = *p->compiled;
  EXPECT_EQ(c.protocol(), "https");
  EXPECT_EQ(c.username(), "*");
  EXPECT_EQ(c.password(), "*");
  EXPECT_EQ(c.hostname(), "quorvella.ru");
  EXPECT_EQ(c.port(), "");
  EXPECT_EQ(c.pathname(), "/*");
  EXPECT_EQ(c.search(), "*");
  EXPECT_EQ(c.hash(), "*");
  // Ending with the host, or the host and "/", gives the pathname "*".
  for (const char* text : {"https://quorvella.ru", "https://quorvella.ru/"}) {
    auto q = compile_origin_pattern(text);
    ASSERT_TRUE(q) << text;
    EXPECT_EQ(q->compiled->pathname(), "*") << text;
    EXPECT_EQ(q->compiled->search(), "*") << text;
    EXPECT_TRUE(origin_pattern_matches(*q, *qv::url::Url::parse("https://quorvella.ru/any/path?x#y")));
  }
  // An explicit empty search or hash also becomes "*".
  auto e = compile_origin_pattern("https://quorvella.ru/x?#");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->compiled->search(), "*");
  EXPECT_EQ(e->compiled->hash(), "*");
}

TEST(OriginPattern, AdmitsOnlyTheServiceOrigin) {
  auto p = compile_origin_pattern("https://quorvella.ru/*");
  ASSERT_TRUE(p);
  const std::pair<const char*, bool> cases[] = {
      {"https://quorvella.ru/chat?desktop=1", true},
      {"https://quorvella.ru/desktop-notification", true},
      {"https://quorvella.ru/desktop-tray", true},
      {"https://quorvella.ru", true},
      {"https://quorvella.ru:443/x", true},
      {"https://QUORVELLA.RU/x", true},
      {"https://user:secret@quorvella.ru/x", true},
      {"https://quorvella.ru/x#frag", true},
      {"https://quorvella.ru:8443/x", false},
      {"http://quorvella.ru/x", false},
      {"https://www.quorvella.ru/x", false},
      {"https://quorvella.ru.evil.example/x", false},
      {"https://quorvella.run/x", false},
      {"wss://quorvella.ru/x", false},
      {"file:///quorvella.ru/x", false},
      {"quorvella://quorvella.ru/x", false},
  };
  for (const auto& [url, admitted] : cases) {
    auto u = qv::url::Url::parse(url);
    ASSERT_TRUE(u) << url;
    EXPECT_EQ(origin_pattern_matches(*p, *u), admitted) << url;
  }
}

TEST(OriginPattern, DevelopmentServiceOrigin) {
  auto p = compile_origin_pattern("http://127.0.0.1:47800/*");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->compiled->port(), "47800");
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:47800/chat?desktop=1", true},
      {"http://127.0.0.1:47800", true},
      {"http://127.1:47800/x", true},  // the same address, as the URL parser reads it
      {"http://127.0.0.1/x", false},
      {"http://127.0.0.1:47801/x", false},
      {"https://127.0.0.1:47800/x", false},
      {"http://localhost:47800/x", false},
  };
  for (const auto& [url, admitted] : cases) {
    auto u = qv::url::Url::parse(url);
    ASSERT_TRUE(u) << url;
    EXPECT_EQ(origin_pattern_matches(*p, *u), admitted) << url;
  }
}

}  // namespace
}  // namespace qv::config
