#pragma once
// The URL Standard's percent-encode sets and code point encoding.

#include <string>
#include <string_view>

namespace qv::url::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(char32_t c, EncodeSet set);
// Appends c, UTF-8 encoded, percent-encoding its bytes when c is in the set.
void percent_encode_slow(std::string& out, char32_t c, EncodeSet set);

// One bit per printable ASCII character (0x20..0x7E) that a set encodes.
inline bool passes_unencoded(char32_t c, EncodeSet set) {
  static constexpr auto mask = [](const char* chars) {
    unsigned __int128 m = 0;
    for (const char* p = chars; *p; ++p) m |= static_cast<unsigned __int128>(1) << (*p - 0x20);
    return m;
  };
  static constexpr unsigned __int128 kMasks[] = {
      0,                                       // c0_control
      mask(" \"<>`"),                          // fragment
      mask(" \"#<>"),                          // query
      mask(" \"#<>'"),                         // special_query
      mask(" \"#<>?^`{}"),                     // path
      mask(" \"#<>?`{}/:;=@[\\]^|"),          // userinfo
  };
  return c >= 0x20 && c < 0x7F && !((kMasks[static_cast<int>(set)] >> (c - 0x20)) & 1);
}

// Printable ASCII outside the set is appended as is: the common case, kept inline.
inline void percent_encode_into(std::string& out, char32_t c, EncodeSet set) {
  if (passes_unencoded(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  percent_encode_slow(out, c, set);
}

// UTF-8 percent-encodes every code point of s, appending to out; runs that need no encoding
// are copied at once.
void percent_encode_all(std::string& out, std::u32string_view s, EncodeSet set);

}  // namespace qv::url::detail
