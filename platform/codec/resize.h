// Scaling of 4-byte-per-pixel images (rows without padding) with a triangle filter: at once, or in
// strips that are handed on while later strips are still being made.
#pragma once

#include "platform/codec/image.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace qv::codec {

class RangePool;

// The size of a `width` x `height` image scaled by one ratio until it fits the bound with one
// side on it (enlarging small images too); sides rounded half away from zero, at least 1.
// An image of exactly the bound's size keeps it.
ImageSize fit_within(ImageSize image, ImageSize bound);

// Resamples with the triangle filter: the kernel reaches one source pixel each side, widened
// by the scale factor when shrinking; taps outside the image are left out and the rest
// renormalised. Rows are shared out over `pool` when given. The result is RGBA; a BGRA source
// has its red and blue swapped on the way, which spares a pass over the larger image.
PixelBuffer resize_rgba(std::span<const uint8_t> pixels, ImageSize from, ImageSize to, RangePool* pool = nullptr,
                        ChannelOrder order = ChannelOrder::Rgba);

// The same resampling, channels kept in their order, written into `out` (to.width x to.height x 4
// bytes) in strips of rows for a consumer that takes the rows in order, such as an encoder: the
// pool's workers make the strips, the consumer waits for each with `wait_for_rows` and meanwhile
// makes whatever strip is next itself, so consuming one strip overlaps the making of later ones.
// Starts on construction. The destructor returns once no worker touches `pixels` or `out` any more.
class StripResampler {
 public:
  // A JPEG encoder takes 8 rows at a time without subsampling: the first of them comes soonest.
  static constexpr uint32_t kStripRows = 8;

  StripResampler(std::span<const uint8_t> pixels, ImageSize from, ImageSize to, uint8_t* out, RangePool* pool);
  ~StripResampler();
  StripResampler(const StripResampler&) = delete;
  StripResampler& operator=(const StripResampler&) = delete;

  // Returns once the output rows [0, end) are written.
  void wait_for_rows(uint32_t end);

  struct Job;

 private:
  std::shared_ptr<Job> job_;
  uint32_t ready_ = 0;  // the strips from the first on that are known to be made
};

}  // namespace qv::codec
