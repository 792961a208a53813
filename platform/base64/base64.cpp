#include "platform/base64/base64.h"

#include <algorithm>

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

namespace qv::base64 {

namespace {

// 0..63 for alphabet symbols, -1 otherwise.
constexpr int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(unsigned char c, size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text) {
  // The symbols run up to the first "="; only more "=" may follow it.
  const size_t first_pad = std::min(text.find('='), text.size());
  for (size_t i = 0; i < first_pad; ++i) {
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0) {
      return std::unexpected(invalid_symbol(static_cast<unsigned char>(text[i]), i));
    }
  }
  for (size_t i = first_pad; i < text.size(); ++i) {
    // Data after padding: the padding is what sits in the wrong place.
    if (text[i] != '=') return std::unexpected(invalid_symbol('=', first_pad));
  }
  const size_t symbols = first_pad;
  const size_t pads = text.size() - first_pad;
  if (symbols % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
  if (pads != (4 - symbols % 4) % 4) return std::unexpected(std::string("Invalid padding"));

  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // The last symbol's unused low bits must be zero, or two texts would decode alike.
  if (bits > 0 && acc != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[symbols - 1])) +
                           ", offset " + std::to_string(symbols - 1) + ".");
  }
  return out;
}

}  // namespace qv::base64
