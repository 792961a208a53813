// The size check every RGBA picture (4 bytes a pixel, rows without padding) passes before it is
// handed to the desktop: as a window's overlay icon, a pixbuf, a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::desktop {

// Whether `bytes` is exactly the size of a `width` x `height` RGBA picture with no side 0. (The
// division comes first, so that no product of the sides can overflow.)
inline bool rgba_fits(size_t bytes, uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && bytes % 4 == 0 && bytes / 4 / width == height && bytes / 4 % width == 0;
}

}  // namespace qv::desktop
