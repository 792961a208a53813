// Channel order of 4-byte pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::codec {

// Writes each B, G, R, A pixel of `src` to `dst` as R, G, B, A (`count` pixels; may not overlap).
void bgra_to_rgba(const uint8_t* src, uint8_t* dst, size_t count);

}  // namespace qv::codec
