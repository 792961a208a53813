// Scaling of RGBA images (4 bytes per pixel, rows without padding) with a triangle filter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qv::codec {

class RangePool;

// Leaves new elements uninitialised: pixel buffers are written in full right after they are
// made, and zeroing tens of megabytes per frame costs as much as using them.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// The byte order of a source image's four channels.
enum class ChannelOrder { Rgba, Bgra };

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
// renormalised. Rows are shared out over `pool` when given. The result is RGBA; a BGRA source
// has its red and blue swapped on the way, which spares a pass over the larger image.
PixelBuffer resize_rgba(std::span<const uint8_t> pixels, ImageSize from, ImageSize to, RangePool* pool = nullptr,
                        ChannelOrder order = ChannelOrder::Rgba);

}  // namespace qv::codec
