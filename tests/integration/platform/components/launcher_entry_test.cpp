// The launcher entry written under a temporary HOME, and its badge as a dock on a private session
// bus receives it.
#include "platform/components/launcher_entry.h"
#include "tests/support/desktop/launcher_listener.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/temp_env/temp_env.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace qv::components {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_text;

// A 2 x 2 icon: red, green, blue, transparent.
webshell::RgbaImage tiny_icon() { return {{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0}, 2, 2}; }

TEST(LauncherEntry, WritesTheEntryAndItsIconAndOnlyWhatChanged) {
  qv::testing::TempEnv env;
  const LauncherEntry entry{"org.example.app", "Example; \"App\"", "org.example.app", tiny_icon()};
  auto path = install_launcher_entry(entry);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, env.applications() / "org.example.app.desktop");
  const fs::path icon = env.home() / ".local/share/icons/hicolor/2x2/apps/org.example.app.png";
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_text(*path), "[Desktop Entry]\nType=Application\nName=Example; \"App\"\nExec=" + exe +
                                  "\nIcon=" + icon.string() + "\nTerminal=false\nStartupWMClass=org.example.app\n");

  // The icon decodes to the pixels it was given.
  glib::Error error;
  glib::Object<GdkPixbuf> png(gdk_pixbuf_new_from_file(icon.c_str(), glib::out(error)));
  ASSERT_TRUE(png) << glib::message(error);
  ASSERT_EQ(gdk_pixbuf_get_width(png.get()), 2);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png.get()));
  const guchar* pixels = gdk_pixbuf_get_pixels(png.get());
  const auto expected = tiny_icon().pixels;
  EXPECT_EQ(std::vector<guchar>(pixels, pixels + 8), std::vector<guchar>(expected.begin(), expected.begin() + 8));

  // The same entry again leaves the files as they are; a changed one is written.
  const auto written = fs::last_write_time(*path);
  fs::last_write_time(*path, written - std::chrono::hours(1));
  ASSERT_TRUE(install_launcher_entry(entry));
  EXPECT_EQ(fs::last_write_time(*path), written - std::chrono::hours(1));
  LauncherEntry renamed = entry;
  renamed.name = "Other";
  renamed.icon.reset();
  ASSERT_TRUE(install_launcher_entry(renamed));
  EXPECT_EQ(read_text(*path), "[Desktop Entry]\nType=Application\nName=Other\nExec=" + exe +
                                  "\nTerminal=false\nStartupWMClass=org.example.app\n");
}

TEST(LauncherEntry, BadInputFailsClearlyAndWritesNothing) {
  qv::testing::TempEnv env;
  LauncherEntry entry{"org.example.app", "App", "org.example.app", webshell::RgbaImage{{1, 2, 3}, 2, 2}};
  auto made = install_launcher_entry(entry);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the launcher icon's pixels do not match its size");
  EXPECT_FALSE(fs::exists(env.applications() / "org.example.app.desktop"));

  env.set("HOME", "relative");
  entry.icon.reset();
  made = install_launcher_entry(entry);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "HOME is not set to an absolute path");
}

// Every change sends the whole state, for the entry's desktop id, on a path of its own.
TEST(LauncherBadge, EveryChangeSendsCountVisibilityAndUrgency) {
  auto bus = e2e::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error();
  test::LauncherListener dock(bus->address());
  ASSERT_EQ(dock.error(), "");
  qv::testing::TempEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());

  LauncherBadge badge(launcher_desktop_id("org.example.app"));
  EXPECT_EQ(badge.app_uri(), "application://org.example.app.desktop");
  struct Step {
    std::function<webshell::Result<>()> change;
    int64_t count;
    bool visible;
    bool urgent;
  };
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
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  LauncherBadge badge(launcher_desktop_id("org.example.app"));
  for (int i = 0; i < 2; ++i) {
    auto sent = badge.set_count(1);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("no session bus for the launcher badge: ")) << sent.error();
  }
}

}  // namespace
}  // namespace qv::components
