/*
 * Tests the base64 decoder in two ways. Text made by the encoder must decode back to its bytes,
 * including empty input, every padding length and non-ASCII bytes. A table of malformed inputs
 * must each fail with an exact error text naming a symbol and its offset, the length, the padding
 * or the last symbol.
 */
#include "platform/base64/base64.h"

#include <gtest/gtest.h>

namespace {

// Turns decoded bytes into a string so they compare with the inputs and print in failure messages.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64Decode, DecodesWhatTheEncoderMakes) {
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    const std::string encoded = qv::base64::encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    auto decoded = qv::base64::decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(text(*decoded), s);
  }
  // 769 bytes leave a remainder of 1, so the encoding ends in "==". Since 7 is odd, i * 7 modulo
  // 256 runs through all 256 byte values in each stretch of 256 indices.
  std::vector<uint8_t> all(3 * 256 + 1);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(qv::base64::decode(qv::base64::encode(all)), all);
}

TEST(Base64Decode, RejectsWithTheFixedTexts) {
  // A symbol is reported by its byte value and zero-based offset: '!' is 33 at offset 4, and 0x80
  // is reported as 128. The length reported counts the symbols before any trailing '=', so both
  // "Zm9vY" and "Zm9vY===" report 5.
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm-v", "Invalid symbol 45, offset 2."},      // URL-safe alphabet is not accepted
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},  // padding in the middle
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},  // padding is required
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"QUJDQUJDQUJDQUJDQUJD!UJD", "Invalid symbol 33, offset 20."},  // past whole groups
      {"QUJDQUJDQUJDQUJDQUJDQ\x80JD", "Invalid symbol 128, offset 21."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  // Every case must fail, and its error text must match exactly, not just the kind of failure.
  for (const auto& c : cases) {
    auto decoded = qv::base64::decode(c.input);
    ASSERT_FALSE(decoded) << c.input;
    EXPECT_EQ(decoded.error(), c.error) << c.input;
  }
}

}  // namespace
