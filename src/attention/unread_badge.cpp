#include "src/attention/unread_badge.h"

#include <algorithm>

namespace qv::attention {

namespace {

constexpr std::array<uint8_t, 4> kDisc = {0xE0, 0x3A, 0x43, 0xFF};
constexpr std::array<uint8_t, 4> kWhite = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr int kSize = static_cast<int>(kBadgeSize);

void paint(webshell::RgbaImage& image, int x, int y, const std::array<uint8_t, 4>& colour) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
  std::copy(colour.begin(), colour.end(), image.pixels.begin() + (static_cast<size_t>(y) * kSize + x) * 4);
}

const uint8_t* glyph_for(char c) {
  if (c >= '0' && c <= '9') return &badge_digit_glyphs[static_cast<size_t>(c - '0') * 5];
  if (c == '+') return badge_plus_glyph.data();
  return &badge_digit_glyphs[0];
}

}  // namespace

std::string unread_title(uint32_t count) {
  if (count == 0) return "Quorvella";
  std::string title = "(";
  title += std::to_string(std::min<uint32_t>(count, 999));
  title += ") Quorvella";
  return title;
}

webshell::RgbaImage draw_unread_badge(uint32_t count) {
  webshell::RgbaImage image{std::vector<uint8_t>(kBadgeSize * kBadgeSize * 4, 0), kBadgeSize, kBadgeSize};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if ((x - 16) * (x - 16) + (y - 16) * (y - 16) <= 225) paint(image, x, y, kDisc);
    }
  }

  const std::string text = count <= 99 ? std::to_string(count) : "99+";
  const int n = static_cast<int>(text.size());
  const int s = n == 1 ? 3 : n == 2 ? 2 : 1;
  const int w = (4 * n - 1) * s;
  const int x0 = (32 - w) / 2;
  const int y0 = (32 - 5 * s) / 2;

  for (int k = 0; k < n; ++k) {
    const uint8_t* glyph = glyph_for(text[static_cast<size_t>(k)]);
    const int left = x0 + 4 * s * k;
    for (int j = 0; j < 5; ++j) {
      for (int column = 0; column < 3; ++column) {
        if (!(glyph[j] & (4 >> column))) continue;
        for (int dy = 0; dy < s; ++dy) {
          for (int dx = 0; dx < s; ++dx) paint(image, left + column * s + dx, y0 + s * j + dy, kWhite);
        }
      }
    }
  }
  return image;
}

webshell::Result<> desktop_set_unread(const webshell::ShellHandle& shell, uint32_t count) {
  auto main = shell.find_window("main");
  if (!main) return std::unexpected(std::string("main window not found"));

  if (auto titled = main->set_title(unread_title(count)); !titled) return titled;

  if (count == 0) return main->set_overlay_icon(std::nullopt);

  if (auto badged = main->set_overlay_icon(draw_unread_badge(count), count); !badged) return badged;
  (void)main->request_user_attention(webshell::UserAttention::Informational);
  return {};
}

}  // namespace qv::attention
