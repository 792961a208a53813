// Images that pages hand the shell (menu and tray icons): RGBA pixels checked for size, encoded
// images decoded with GdkPixbuf (PNG, JPEG, ICO, BMP, GIF), and image files read with care.
#pragma once

#include "platform/webshell/shell.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qv::webshell {

inline constexpr uint32_t kMaxImageSide = 4096;         // pixels, each of width and height
inline constexpr uint64_t kMaxImageFile = 32ull << 20;  // bytes of an encoded image
// Menus and tray icons show an image at most this many pixels a side (a StatusNotifierItem's
// largest pixmap): larger images are shown from a copy scaled to fit.
inline constexpr uint32_t kShownIconSide = 64;

// Asked with an image's size before its pixels are made (a caller's limits); an error refuses it.
using ImageAdmission = std::function<Result<>(uint32_t width, uint32_t height)>;

// Width and height both 1 .. kMaxImageSide, then `admit` (when given).
[[nodiscard]] Result<> check_image_size(uint64_t width, uint64_t height, const ImageAdmission& admit = {});
// Sizes as check_image_size, and exactly width * height * 4 bytes.
[[nodiscard]] Result<RgbaImage> image_from_rgba(std::vector<uint8_t> pixels, uint64_t width, uint64_t height);
// An encoded image of at most kMaxImageFile bytes; the first frame of an animation. Its size is
// checked from the image's header, before its pixels are decoded.
[[nodiscard]] Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const ImageAdmission& admit = {});
// A regular file of at most kMaxImageFile bytes, decoded. Never waits on a FIFO or a device.
[[nodiscard]] Result<RgbaImage> read_image_file(const std::string& path, const ImageAdmission& admit = {});

// What menus and tray icons show of `image`: itself when it fits kShownIconSide each way, else a
// copy scaled to fit.
std::shared_ptr<const RgbaImage> icon_copy(const std::shared_ptr<const RgbaImage>& image);
// The bytes the shell holds for an image of this size: its pixels and the copy icon_copy makes.
uint64_t image_holding_bytes(uint32_t width, uint32_t height);

}  // namespace qv::webshell
