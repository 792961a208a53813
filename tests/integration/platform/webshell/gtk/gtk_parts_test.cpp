// Parts of the GTK backend that need no display: accelerators, menu labels and the badged window
// icon.
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/tray.h"
#include "tests/support/desktop/quiet_host.h"

#include <gtest/gtest.h>

namespace qv::webshell::gtk {
namespace {

TEST(GtkAccelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    guint key;
    guint mods;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Q", GDK_KEY_q, GDK_CONTROL_MASK}, {"Ctrl+Shift+o", GDK_KEY_o, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},        {"super+escape", GDK_KEY_Escape, GDK_SUPER_MASK},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},   {"F8", GDK_KEY_F8, 0},
  };
  for (const Case& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->first, c.key) << c.text;
    EXPECT_EQ(guint(a->second), c.mods) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Hyper+Q", "Ctrl+NoSuchKey"}) {
    auto a = parse_accelerator(bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_TRUE(a.error().starts_with("invalid accelerator")) << a.error();
  }
}

TEST(GtkMenuLabel, AnAmpersandMarksTheMnemonicAndUnderscoresStayPlain) {
  struct Case {
    const char* text;
    const char* label;  // as dbusmenu and GTK write mnemonics
  };
  const Case cases[] = {
      {"&Open", "_Open"},
      {"Save && Exit", "Save & Exit"},
      {"snake_case", "snake__case"},
      {"&_x", "___x"},
      {"Ends with &", "Ends with &"},
      {"Открыть &Quorvella", "Открыть _Quorvella"},
      {"no mnemonic", "no mnemonic"},
  };
  for (const Case& c : cases) EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
}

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
