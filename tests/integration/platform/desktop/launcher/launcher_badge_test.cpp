// The launcher badge as a dock on a private session bus receives it.
#include "platform/desktop/launcher/launcher_badge.h"
#include "tests/support/desktop/launcher_listener.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::desktop {
namespace {

// Every change sends the whole state, for the entry's desktop id, on a path of its own.
TEST(LauncherBadge, EveryChangeSendsCountVisibilityAndUrgency) {
  // A private bus for this test alone; its address goes into DBUS_SESSION_BUS_ADDRESS below, so
  // the badge connects to it and not to the desktop's bus.
  auto bus = e2e::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error();
  test::LauncherListener dock(bus->address());
  // An empty error means the listener is up on the bus before the first change is sent.
  ASSERT_EQ(dock.error(), "");
  qv::testing::TempEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());

  LauncherBadge badge(launcher_desktop_id("org.example.app"));
  EXPECT_EQ(badge.app_uri(), "application://org.example.app.desktop");
  struct Step {
    std::function<Result<>()> change;
    int64_t count;
    bool visible;
    bool urgent;
  };
  // Each step expects the full state in one Update signal: the count shows only while it is
  // nonzero, urgency is kept apart from the count, 4294967295 (the largest uint32) must come
  // through unchanged, and std::nullopt sends count 0 hidden.
  const Step steps[] = {
      {[&] { return badge.set_count(3); }, 3, true, false},
      {[&] { return badge.set_urgent(true); }, 3, true, true},
      {[&] { return badge.set_count(4294967295u); }, 4294967295, true, true},
      {[&] { return badge.set_count(0); }, 0, false, true},
      {[&] { return badge.set_urgent(false); }, 0, false, false},
      {[&] { return badge.set_count(std::nullopt); }, 0, false, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_TRUE(steps[i].change()) << i;
    auto update = dock.next();
    ASSERT_TRUE(update) << "no Update signal for step " << i;
    EXPECT_EQ(update->app_uri, "application://org.example.app.desktop") << i;
    EXPECT_EQ(update->path, badge.object_path()) << i;
    EXPECT_TRUE(update->path.starts_with("/com/canonical/unity/launcherentry/")) << update->path;
    EXPECT_EQ(update->count, steps[i].count) << i;
    EXPECT_EQ(update->count_visible, steps[i].visible) << i;
    EXPECT_EQ(update->urgent, steps[i].urgent) << i;
  }
}

TEST(LauncherBadge, WithoutASessionBusEveryChangeSaysSo) {
  qv::testing::TempEnv env;
  // A socket path under the temporary root where no bus listens, so every connection attempt
  // fails.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  LauncherBadge badge(launcher_desktop_id("org.example.app"));
  // Run twice so a failed connection fails again with the same message instead of being cached as
  // a dead link.
  for (int i = 0; i < 2; ++i) {
    auto sent = badge.set_count(1);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("no session bus for the launcher badge: ")) << sent.error();
  }
}

}  // namespace
}  // namespace qv::desktop
