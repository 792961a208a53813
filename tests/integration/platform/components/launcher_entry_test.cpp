// The launcher entry written under a temporary HOME.
#include "platform/components/launcher_entry.h"
#include "platform/glib/owned.h"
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
  // The name holds a semicolon and double quotes, and the expected file shows them written
  // unchanged.
  const LauncherEntry entry{"org.example.app", "Example; \"App\"", "org.example.app", tiny_icon()};
  auto path = install_launcher_entry(entry);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, env.applications() / "org.example.app.desktop");
  // The hicolor size folder comes from the image's own width and height, so this 2 x 2 icon goes
  // under "2x2".
  const fs::path icon = env.home() / ".local/share/icons/hicolor/2x2/apps/org.example.app.png";
  // Exec is expected to be the running test binary's own path, read through /proc/self/exe.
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
  // Only the top row is compared: two RGBA pixels of 4 bytes each, red then green.
  EXPECT_EQ(std::vector<guchar>(pixels, pixels + 8), std::vector<guchar>(expected.begin(), expected.begin() + 8));

  // The same entry again leaves the files as they are; a changed one is written.
  const auto written = fs::last_write_time(*path);
  // Moving the time back an hour makes any rewrite visible, since an unchanged reinstall must
  // leave this earlier time in place.
  fs::last_write_time(*path, written - std::chrono::hours(1));
  ASSERT_TRUE(install_launcher_entry(entry));
  EXPECT_EQ(fs::last_write_time(*path), written - std::chrono::hours(1));
  LauncherEntry renamed = entry;
  renamed.name = "Other";
  // Without an icon, the expected entry has no Icon= line at all.
  renamed.icon.reset();
  ASSERT_TRUE(install_launcher_entry(renamed));
  EXPECT_EQ(read_text(*path), "[Desktop Entry]\nType=Application\nName=Other\nExec=" + exe +
                                  "\nTerminal=false\nStartupWMClass=org.example.app\n");
}

TEST(LauncherEntry, BadInputFailsClearlyAndWritesNothing) {
  qv::testing::TempEnv env;
  // Three bytes for a 2 x 2 image that needs 16 (2 x 2 x 4), so the size check fails and no entry
  // file appears.
  LauncherEntry entry{"org.example.app", "App", "org.example.app", webshell::RgbaImage{{1, 2, 3}, 2, 2}};
  auto made = install_launcher_entry(entry);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the launcher icon's pixels do not match its size");
  EXPECT_FALSE(fs::exists(env.applications() / "org.example.app.desktop"));

  // A data folder that cannot hold the entry.
  qv::testing::write_text(env.root() / "a-file", "x");
  // XDG_DATA_HOME now points at a regular file, so no applications folder can be made under it.
  env.set("XDG_DATA_HOME", (env.root() / "a-file").string());
  // The icon is dropped so that this failure comes from writing the entry, not from the icon
  // check.
  entry.icon.reset();
  made = install_launcher_entry(entry);
  ASSERT_FALSE(made);
  // The error must name the entry's full path under the refused data folder.
  EXPECT_NE(made.error().find((env.root() / "a-file/applications/org.example.app.desktop").string()), std::string::npos)
      << made.error();
}

}  // namespace
}  // namespace qv::components
