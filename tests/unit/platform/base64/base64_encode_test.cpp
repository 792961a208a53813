/*
 * Tests the base64 encoder against the standard's vectors and against a reference written plainly.
 * The reference checks random data of many sizes, encoded both whole and through StreamEncoder fed
 * in random-sized pieces. The stream must append to whatever its output string already held.
 */
#include "platform/base64/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Copies the characters of a literal into bytes, so the vectors can be written as text.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648's test vectors, section 10.
TEST(Base64Encode, TheStandardsVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qv::base64::encode(bytes_of(in)), out) << in;
}

// The encoder written out symbol by symbol, as the RFC describes it.
std::string plain_encode(const std::vector<uint8_t>& in) {
  // The standard alphabet, whose index is each symbol's 6-bit value: 0 is 'A' and 63 is '/'.
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // n is the number of bytes in this group, 3 except for a shorter last group of 1 or 2.
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = 0;
    // Packs the group into 24 bits, first byte highest, with zero bytes in place of missing ones.
    for (size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? in[i + j] : 0);
    // A group of n bytes yields n + 1 symbols and then '=' signs. For example, n = 1 gives two
    // symbols and "==". The shift 18 - 6j takes the j-th 6-bit slice from the top.
    for (size_t j = 0; j < 4; ++j) out += j <= n ? k[v >> (18 - 6 * j) & 63] : '=';
  }
  return out;
}

// Any split into pieces gives the text of the whole, appended after what `out` held.
TEST(Base64Encode, PiecesGiveTheTextOfTheWhole) {
  // A fixed seed makes the data and piece sizes the same on every run.
  std::mt19937 rng(5);
  for (size_t size : {0, 1, 2, 3, 4, 5, 6, 100, 4097, 200000}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    const std::string want = plain_encode(data);
    EXPECT_EQ(qv::base64::encode(data), want) << size;
    for (size_t most : {1, 2, 3, 5, 64, 65536}) {
      // The output string starts with other text, so the stream has to append after it, not
      // replace it.
      std::string out = "{\"jpegBase64\":\"";
      qv::base64::StreamEncoder stream(out);
      for (size_t i = 0; i < data.size();) {
        // Piece sizes run from 0 to most, so empty adds are included. A piece never runs past the
        // end of the data.
        const size_t n = std::min<size_t>(data.size() - i, rng() % (most + 1));
        stream.add(std::span(data).subspan(i, n));
        i += n;
      }
      // Only after finish must the text include the last partial group and its padding.
      stream.finish();
      EXPECT_EQ(out, "{\"jpegBase64\":\"" + want) << size << " in pieces of up to " << most;
    }
  }
}

}  // namespace
