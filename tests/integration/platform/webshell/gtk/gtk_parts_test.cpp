// Parts of the GTK backend that need no display: the badged window icon and icon images.
#include "platform/webshell/gtk/icons.h"
#include "tests/support/desktop/quiet_host.h"

#include <gtest/gtest.h>

namespace qv::webshell::gtk {
namespace {

// The pixel (x, y) of a pixbuf as 0xRRGGBBAA.
uint32_t pixel(GdkPixbuf* pb, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * 4;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(GtkWindowIcon, BadgeCoversTheBottomRightQuarterOfTheDefaultIcon) {
  const RgbaImage base = test::solid_image(16, 10, 20, 30);
  const RgbaImage badge = test::solid_image(32, 224, 58, 67);
  auto list = window_icon_list(&base, &badge);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  for (const auto& icon : *list) {
    GdkPixbuf* pb = icon.get();
    const int n = gdk_pixbuf_get_width(pb);
    EXPECT_EQ(pixel(pb, n / 4, n / 4), 0x0A141EFFu) << n;
    EXPECT_EQ(pixel(pb, n / 4, n * 3 / 4), 0x0A141EFFu) << n;
    EXPECT_EQ(pixel(pb, n * 3 / 4, n * 3 / 4), 0xE03A43FFu) << n;
    EXPECT_EQ(pixel(pb, n - 1, n - 1), 0xE03A43FFu) << n;
  }

  // Without a default icon the badge sits on a transparent square.
  auto bare = window_icon_list(nullptr, &badge);
  ASSERT_TRUE(bare);
  EXPECT_EQ(pixel(bare->front().get(), 2, 2), 0u);
}

TEST(GtkWindowIcon, InconsistentImagesAreErrors) {
  RgbaImage short_pixels{std::vector<uint8_t>(10), 2, 2};
  RgbaImage empty{{}, 0, 0};
  for (const RgbaImage* bad : {&short_pixels, &empty}) {
    auto list = window_icon_list(nullptr, bad);
    ASSERT_FALSE(list);
    EXPECT_FALSE(list.error().empty());
  }
  auto pb = pixbuf_from_rgba(short_pixels);
  ASSERT_FALSE(pb);
  EXPECT_NE(pb.error().find("expected 16"), std::string::npos) << pb.error();
}

}  // namespace
}  // namespace qv::webshell::gtk
