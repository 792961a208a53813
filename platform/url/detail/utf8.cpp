/*
 * Converts between UTF-8 bytes and code points. Decoding replaces each invalid or truncated
 * sequence with U+FFFD and then resumes at the byte that broke it, so no valid character after a
 * bad byte is lost. Encoding writes the shortest byte form of each code point.
 */
#include "platform/url/detail/utf8.h"

namespace qv::url::detail {

// `i` must be below `s.size()`, because `s[i]` is read before any check.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // These are the allowed bounds of the second byte only. E0 and F0 raise the lower bound to
  // reject overlong forms, ED lowers the upper bound to exclude surrogates, and F4 caps code
  // points at U+10FFFF. For example, E0 80 fails on 0x80 < 0xA0 and returns U+FFFD with `i` left
  // on the 0x80.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
    need = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    need = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  ++i;
  for (std::size_t k = 0; k < need; ++k) {
    if (i >= s.size()) return 0xFFFD;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) return 0xFFFD;  // the offending byte starts the next sequence
    // Every byte after the second may take the full continuation range.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // ASCII runs widen byte by byte.
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) out.push_back(static_cast<unsigned char>(s[i++]));
  while (i < s.size()) out.push_back(next_code_point(s, i));
  return out;
}

// The branch is chosen by the size of `c`. For example, U+00E9 becomes 0xC3 (0xC0 | 0x3) and 0xA9
// (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

}  // namespace qv::url::detail
