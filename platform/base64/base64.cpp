#include "platform/base64/base64.h"

namespace qv::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void encode_append(std::span<const uint8_t> bytes, std::string& out) {
  const size_t start = out.size();
  out.resize(start + encoded_length(bytes.size()));
  char* dst = out.data() + start;
  const uint8_t* src = bytes.data();
  size_t n = bytes.size();
  while (n >= 3) {
    const uint32_t v = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
    src += 3;
    dst += 4;
    n -= 3;
  }
  if (n > 0) {
    const uint32_t v = (uint32_t{src[0]} << 16) | (n == 2 ? uint32_t{src[1]} << 8 : 0);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string encode(std::span<const uint8_t> bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

}  // namespace qv::base64
