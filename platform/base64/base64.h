// Base64 with the standard alphabet and padding (RFC 4648, section 4).
#pragma once

#include <array>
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

// Encodes bytes that come in pieces straight onto the end of `out`, which must outlive it: the
// same text as encode_append of all the pieces at once. `finish` writes the padded end.
class StreamEncoder {
 public:
  explicit StreamEncoder(std::string& out) : out_(out) {}
  void add(std::span<const uint8_t> bytes);
  void finish();

 private:
  std::string& out_;
  std::array<uint8_t, 3> carry_{};
  size_t carried_ = 0;
};

// Strict decoding: standard alphabet, padding required, no white space, unused bits of the last
// symbol zero. Errors: "Invalid symbol <byte>, offset <i>.", "Invalid input length: <symbols>",
// "Invalid last symbol <byte>, offset <i>." and "Invalid padding".
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text);

}  // namespace qv::base64
