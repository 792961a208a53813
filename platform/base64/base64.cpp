#include "platform/base64/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two symbols of every 12 bits, so three bytes take two look-ups instead of four.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}();

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_BASE64_AVX2 1
// 24 bytes to 32 symbols at a time, after Muła and Lemire ("Faster Base64 Encoding and Decoding
// using AVX2 Instructions", 2018): each lane takes 12 bytes, spreads every 6 bits into a byte and
// turns the 64 values into their symbols by range. Reads 28 bytes for each 24; gives the bytes
// it encoded (a multiple of 24), the rest left to the plain loop.
__attribute__((target("avx2"))) size_t encode_blocks_avx2(const uint8_t* src, size_t n, char* dst) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The offset from a value to its symbol, by the value's range: 0 for 26..51, 1..10 for 52..61,
  // 11 for 62, 12 for 63, 13 for 0..25.
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t done = 0;
  for (; n - done >= 28; done += 24, dst += 32) {
    const uint8_t* p = src + done;
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    in = _mm256_shuffle_epi8(in, spread);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(high, low);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    range = _mm256_or_si256(range,
                            _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
    const __m256i symbols = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), symbols);
  }
  return done;
}
#endif

// Encodes the whole groups of three bytes of `src` (n / 3 of them) into 4 symbols each at `dst`.
void encode_groups(const uint8_t* src, size_t n, char* dst) {
#ifdef QV_BASE64_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && n >= 28) {
    const size_t done = encode_blocks_avx2(src, n, dst);
    src += done;
    dst += done / 3 * 4;
    n -= done;
  }
#endif
  for (; n >= 3; n -= 3, src += 3, dst += 4) {
    const uint32_t v = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    std::memcpy(dst, kPairs[v >> 12].data(), 2);
    std::memcpy(dst + 2, kPairs[v & 0xFFF].data(), 2);
  }
}

// The last one or two bytes, padded to four symbols.
void encode_tail(const uint8_t* src, size_t n, char* dst) {
  const uint32_t v = (uint32_t{src[0]} << 16) | (n == 2 ? uint32_t{src[1]} << 8 : 0);
  dst[0] = kAlphabet[v >> 18];
  dst[1] = kAlphabet[(v >> 12) & 63];
  dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  dst[3] = '=';
}

// Grows `out` by `n` characters left for the caller to write (no zeroing first).
char* grow(std::string& out, size_t n) {
  const size_t start = out.size();
  // The size is the one asked for, not the one passed on: libstdc++ 12 passes the grown capacity
  // when it has to reallocate.
  out.resize_and_overwrite(start + n, [size = start + n](char*, size_t) { return size; });
  return out.data() + start;
}

}  // namespace

void encode_append(std::span<const uint8_t> bytes, std::string& out) {
  char* dst = grow(out, encoded_length(bytes.size()));
  const size_t whole = bytes.size() / 3 * 3;
  encode_groups(bytes.data(), whole, dst);
  if (whole < bytes.size()) encode_tail(bytes.data() + whole, bytes.size() - whole, dst + whole / 3 * 4);
}

void StreamEncoder::add(std::span<const uint8_t> bytes) {
  // First the bytes left from the last piece, made up to a group from this one.
  while (carried_ > 0 && carried_ < 3 && !bytes.empty()) {
    carry_[carried_++] = bytes.front();
    bytes = bytes.subspan(1);
  }
  if (carried_ == 3) {
    encode_groups(carry_.data(), 3, grow(out_, 4));
    carried_ = 0;
  }
  const size_t whole = bytes.size() / 3 * 3;
  encode_groups(bytes.data(), whole, grow(out_, whole / 3 * 4));
  for (size_t i = whole; i < bytes.size(); ++i) carry_[carried_++] = bytes[i];
}

void StreamEncoder::finish() {
  if (carried_ > 0) encode_tail(carry_.data(), carried_, grow(out_, 4));
  carried_ = 0;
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
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

int symbol_value(unsigned char c) { return kValues[c]; }

std::string invalid_symbol(unsigned char c, size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text) {
  // The symbols run up to the first "="; only more "=" may follow it.
  const size_t first_pad = std::min(text.find('='), text.size());
  for (size_t i = first_pad; i < text.size(); ++i) {
    // Data after padding: the padding is what sits in the wrong place.
    if (text[i] != '=') {
      for (size_t k = 0; k < first_pad; ++k) {
        if (symbol_value(static_cast<unsigned char>(text[k])) < 0) {
          return std::unexpected(invalid_symbol(static_cast<unsigned char>(text[k]), k));
        }
      }
      return std::unexpected(invalid_symbol('=', first_pad));
    }
  }
  const size_t symbols = first_pad;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<uint8_t> out(symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1));
  uint8_t* dst = out.data();
  size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const int a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]], d = kValues[in[i + 3]];
    if ((a | b | c | d) < 0) break;  // reported below, at the exact offset
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *dst++ = static_cast<uint8_t>(v >> 16);
    *dst++ = static_cast<uint8_t>(v >> 8);
    *dst++ = static_cast<uint8_t>(v);
  }
  for (size_t k = i; k < symbols; ++k) {
    if (kValues[in[k]] < 0) return std::unexpected(invalid_symbol(in[k], k));
  }
  const size_t pads = text.size() - first_pad;
  if (symbols % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(symbols));
  if (pads != (4 - symbols % 4) % 4) return std::unexpected(std::string("Invalid padding"));

  // The last group of two or three symbols; its unused low bits must be zero, or two texts
  // would decode alike.
  const size_t rest = symbols - i;
  if (rest >= 2) {
    uint32_t v = 0;
    for (size_t k = 0; k < rest; ++k) v = (v << 6) | static_cast<uint32_t>(kValues[in[i + k]]);
    const int unused = rest == 2 ? 4 : 2;
    if ((v & ((1u << unused) - 1)) != 0) {
      return std::unexpected("Invalid last symbol " + std::to_string(in[symbols - 1]) + ", offset " +
                             std::to_string(symbols - 1) + ".");
    }
    v >>= unused;
    if (rest == 3) *dst++ = static_cast<uint8_t>(v >> 8);
    *dst++ = static_cast<uint8_t>(v);
  }
  return out;
}

}  // namespace qv::base64
