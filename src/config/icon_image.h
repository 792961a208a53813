#pragma once
// Icons in memory and the program's default window icon.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace qv::config {

// Four bytes per pixel (red, green, blue, alpha), rows top to bottom; borrowed from static data
// or owned. Exactly width * height * 4 bytes.
struct IconImage {
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::span<const std::uint8_t> rgba() const {
    if (const auto* borrowed = std::get_if<std::span<const std::uint8_t>>(&pixels)) return *borrowed;
    return std::get<std::vector<std::uint8_t>>(pixels);
  }
};

// 16 x 16: a dark rounded square with soft edges carrying a white wave (static pixels).
IconImage default_window_icon();

}  // namespace qv::config
