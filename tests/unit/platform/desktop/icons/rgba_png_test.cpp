// RGBA pictures for the desktop: the one size check (sizes whose product overflows included), and
// the PNG that decodes to the same pixels, scaled down to its bound.
#include "platform/desktop/icons/rgba_png.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::desktop {
namespace {

// rgba_fits holds only when the byte count equals width × height × 4 and that product is not zero.
// So 3 × 2 needs 24 either way round, 4 × 2 needs 32, and 0 × 0 is refused even though 0 equals 0.
TEST(Rgba, TheBytesMustBeExactlyTheSidesTimesFour) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  struct Case {
    size_t bytes;
    uint32_t width, height;
    bool fits;
  };
  const Case cases[] = {
      {16, 2, 2, true},
      {15, 2, 2, false},
      {17, 2, 2, false},
      {0, 0, 0, false},
      {0, 0, 5, false},
      {24, 3, 2, true},
      {24, 2, 3, true},
      {24, 4, 2, false},
      // width x height x 4 wraps to 0 in 64 bits: still no fit.
      {0, 1u << 31, 1u << 31, false},
      {16, kMax, kMax, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rgba_fits(c.bytes, c.width, c.height), c.fits) << c.bytes << " " << c.width << "x" << c.height;
}

TEST(Rgba, APngDecodesToThePixelsAndIsScaledDownToItsBound) {
  // At four bytes per pixel these 16 bytes are a 2 × 2 picture whose rows are 8 bytes each.
  const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
  auto png = png_from_rgba(pixels, 2, 2);
  ASSERT_TRUE(png) << png.error();
  // The PNG is read back through a GdkPixbuf loader for the png type; write and close must both
  // succeed before the pixbuf is complete.
  glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), png->data(), png->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  ASSERT_EQ(gdk_pixbuf_get_width(decoded), 2);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
  const guchar* row0 = gdk_pixbuf_get_pixels(decoded);
  // A pixbuf row can be padded past its 8 bytes, so the second row starts one rowstride after the
  // first, not at byte 8.
  const guchar* row1 = row0 + gdk_pixbuf_get_rowstride(decoded);
  EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 8), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(row1, row1 + 8), std::vector<uint8_t>(pixels.begin() + 8, pixels.end()));

  // The bound of 50 caps the 200-wide side, and the height shrinks by the same factor of 4, from
  // 100 to 25.
  auto small = png_from_rgba(std::vector<uint8_t>(200 * 100 * 4, 7), 200, 100, 50);
  ASSERT_TRUE(small) << small.error();
  glib::Object<GdkPixbufLoader> small_loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_write(small_loader.get(), small->data(), small->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(small_loader.get(), nullptr));
  EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(small_loader.get())), 50);
  EXPECT_EQ(gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(small_loader.get())), 25);

  // A failed size check comes back as the error, naming both the given and the expected byte
  // counts.
  auto bad = png_from_rgba(std::vector<uint8_t>(15), 2, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "icon has 15 bytes of pixels, expected 16 for 2 x 2 RGBA");
}

}  // namespace
}  // namespace qv::desktop
