#include <array>
#include <string_view>

#include "src/config/icon_image.h"

namespace qv::config {
namespace {

// The drawing: "." transparent; "a" and "c" the soft outer ring of the square (partly transparent);
// "#" the square; "1" to "9" the wave, from grey to pure white by anti-aliasing.
constexpr std::string_view kDrawing[16] = {
    "................", "..acccccccccca..", ".a############a.", ".c############c.",
    ".c############c.", ".c#1793#######c.", ".c#79892######c.", ".c481#481####1c.",
    ".c42###66###24c.", ".c1####184#184c.", ".c######29897#c.", ".c#######3971#c.",
    ".c############c.", ".a############a.", "..acccccccccca..", "................",
};

constexpr std::uint8_t kSquare[3] = {11, 13, 16};

constexpr std::array<std::uint8_t, 4> pixel(char c) {
  switch (c) {
    case '.': return {0, 0, 0, 0};
    case 'a': return {kSquare[0], kSquare[1], kSquare[2], 0x2F};
    case 'c': return {kSquare[0], kSquare[1], kSquare[2], 0x8E};
    case '#': return {kSquare[0], kSquare[1], kSquare[2], 0xFF};
    default: {
      // White blended over the square by the level's coverage.
      const int level = c - '0';
      std::array<std::uint8_t, 4> p{};
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(kSquare[i] + (255 - kSquare[i]) * level / 9);
      p[3] = 0xFF;
      return p;
    }
  }
}

constexpr std::array<std::uint8_t, 16 * 16 * 4> draw() {
  std::array<std::uint8_t, 16 * 16 * 4> out{};
  for (std::size_t y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < 16; ++x) {
      const auto p = pixel(kDrawing[y][x]);
      for (std::size_t i = 0; i < 4; ++i) out[(y * 16 + x) * 4 + i] = p[i];
    }
  return out;
}

constexpr auto kPixels = draw();

}  // namespace

IconImage default_window_icon() { return IconImage{std::span<const std::uint8_t>(kPixels), 16, 16}; }

}  // namespace qv::config
