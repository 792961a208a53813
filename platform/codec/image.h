// What the codec's parts share about an image: its size, its channel order and a pixel buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::codec {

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

// The byte order of an image's four channels (4 bytes per pixel).
enum class ChannelOrder { Rgba, Bgra };

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

}  // namespace qv::codec
