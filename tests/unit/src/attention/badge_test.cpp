#include "src/attention/unread_badge.h"
#include "tests/unit/src/attention/badge_golden.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::attention {
namespace {

// Renders a badge in the golden tables' alphabet; any other colour shows as '?'.
std::string render_row(const webshell::RgbaImage& image, uint32_t y) {
  std::string row;
  for (uint32_t x = 0; x < image.width; ++x) {
    const uint8_t* p = &image.pixels[(y * image.width + x) * 4];
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
      row += '.';
    else if (p[0] == 0xE0 && p[1] == 0x3A && p[2] == 0x43 && p[3] == 0xFF)
      row += 'r';
    else if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF)
      row += 'W';
    else
      row += '?';
  }
  return row;
}

void expect_badge(uint32_t count, const char* const (&golden)[32]) {
  const webshell::RgbaImage image = draw_unread_badge(count);
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  ASSERT_EQ(image.pixels.size(), 4096u);
  for (uint32_t y = 0; y < 32; ++y) EXPECT_EQ(render_row(image, y), golden[y]) << "count " << count << " row " << y;
}

TEST(UnreadBadge, MatchesGoldenImages) {
  expect_badge(1, golden::kOne);
  expect_badge(42, golden::kFortyTwo);
  expect_badge(100, golden::kNinetyNinePlus);
  // Every count from 100 on shows the same "99+".
  EXPECT_EQ(draw_unread_badge(999), draw_unread_badge(100));
  EXPECT_EQ(draw_unread_badge(4294967295u), draw_unread_badge(100));
}

TEST(UnreadBadge, DiscEdgesAndCorners) {
  const webshell::RgbaImage image = draw_unread_badge(7);
  auto at = [&](uint32_t x, uint32_t y) { return render_row(image, y)[x]; };
  for (auto [x, y] : {std::pair{16u, 1u}, {1u, 16u}, {31u, 16u}, {16u, 31u}}) EXPECT_EQ(at(x, y), 'r') << x << "," << y;
  for (auto [x, y] : {std::pair{0u, 16u}, {16u, 0u}, {5u, 5u}}) EXPECT_EQ(at(x, y), '.') << x << "," << y;
}

TEST(UnreadBadge, TitleTexts) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Quorvella"},         {1, "(1) Quorvella"},      {42, "(42) Quorvella"},           {100, "(100) Quorvella"},
      {999, "(999) Quorvella"}, {1000, "(999) Quorvella"}, {4294967295u, "(999) Quorvella"},
  };
  for (const auto& [count, title] : cases) EXPECT_EQ(unread_title(count), title) << count;
}

}  // namespace
}  // namespace qv::attention
