// Scaling of RGBA images (4 bytes per pixel, rows without padding) with a triangle filter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::codec {

class WorkerPool;

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size of a `width` x `height` image scaled by one ratio until it fits the bound with one
// side on it (enlarging small images too); sides rounded half away from zero, at least 1.
// An image of exactly the bound's size keeps it.
ImageSize fit_within(ImageSize image, ImageSize bound);

// Resamples with the triangle filter: the kernel reaches one source pixel each side, widened
// by the scale factor when shrinking; taps outside the image are left out and the rest
// renormalised. Rows are shared out over `pool` when given.
std::vector<uint8_t> resize_rgba(std::span<const uint8_t> rgba, ImageSize from, ImageSize to,
                                 WorkerPool* pool = nullptr);

}  // namespace qv::codec
