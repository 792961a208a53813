// Images that pages hand the shell (menu and tray icons): RGBA pixels checked for size, encoded
// images decoded with GdkPixbuf (PNG, JPEG, ICO, BMP, GIF), and image files read with care.
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <span>
#include <string>

namespace qv::webshell {

inline constexpr uint32_t kMaxImageSide = 4096;         // pixels, each of width and height
inline constexpr uint64_t kMaxImageFile = 32ull << 20;  // bytes of an encoded image

// Width and height both 1 .. kMaxImageSide, and exactly width * height * 4 bytes.
[[nodiscard]] Result<RgbaImage> image_from_rgba(std::vector<uint8_t> pixels, uint64_t width, uint64_t height);
// An encoded image of at most kMaxImageFile bytes; the first frame of an animation.
[[nodiscard]] Result<RgbaImage> decode_image(std::span<const uint8_t> bytes);
// A regular file of at most kMaxImageFile bytes, decoded. Never waits on a FIFO or a device.
[[nodiscard]] Result<RgbaImage> read_image_file(const std::string& path);

}  // namespace qv::webshell
