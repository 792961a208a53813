// The desktop portal helper's rules: what counts as a Wayland session, the session handle of a
// CreateSession answer, and a clear error where there is no bus to reach a portal on.
#include "platform/desktop/portal/desktop_portal.h"

#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

namespace qv::desktop::portal {
namespace {

TEST(DesktopPortal, AWaylandSessionIsOneWithAWaylandDisplayOrThatSaysSo) {
  qv::testing::TempEnv env;
  struct Case {
    const char* display;
    const char* type;
    bool wayland;
  };
  const Case cases[] = {
      {"wayland-0", "x11", true}, {"", "wayland", true}, {"", "x11", false}, {"", "", false}, {"", "Wayland", false},
  };
  for (const Case& c : cases) {
    env.set("WAYLAND_DISPLAY", c.display);
    env.set("XDG_SESSION_TYPE", c.type);
    EXPECT_EQ(is_wayland_session(), c.wayland) << c.display << " " << c.type;
  }
}

TEST(DesktopPortal, TheSessionHandleIsTakenAsAStringOrAnObjectPath) {
  auto results = [](const char* text) {
    return glib::take(g_variant_parse(G_VARIANT_TYPE("a{sv}"), text, nullptr, nullptr, nullptr));
  };
  const std::pair<const char*, std::string> cases[] = {
      {"{'session_handle': <'/org/freedesktop/portal/desktop/session/1_2/t'>}",
       "/org/freedesktop/portal/desktop/session/1_2/t"},
      {"{'session_handle': <objectpath '/o/p'>}", "/o/p"},
      {"{'session_handle': <7>}", ""},
      {"@a{sv} {}", ""},
  };
  for (const auto& [text, handle] : cases) {
    auto value = results(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(session_handle(value.get()), handle) << text;
  }
}

TEST(DesktopPortal, WithoutASessionBusOpeningSaysSo) {
  qv::testing::TempEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  auto portal = Portal::open();
  ASSERT_FALSE(portal);
  EXPECT_TRUE(portal.error().starts_with("no session bus: ")) << portal.error();
}

}  // namespace
}  // namespace qv::desktop::portal
