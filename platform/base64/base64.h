// Base64 with the standard alphabet and padding (RFC 4648, section 4).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base64 {

// The encoded length of `n` bytes: 4 * ceil(n / 3).
constexpr size_t encoded_length(size_t n) { return (n + 2) / 3 * 4; }

std::string encode(std::span<const uint8_t> bytes);
// Appends the encoding of `bytes` to `out` (one allocation at most).
void encode_append(std::span<const uint8_t> bytes, std::string& out);

}  // namespace qv::base64
