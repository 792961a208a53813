#include "platform/codec/swizzle.h"

#include <cstring>

namespace qv::codec {

// An AVX2 clone picked at load time; not under ThreadSanitizer, whose run time is not ready then.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void bgra_to_rgba(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t count) {
  // As little-endian words: 0xAARRGGBB becomes 0xAABBGGRR.
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(dst + i * 4, &v, 4);
  }
}

}  // namespace qv::codec
