#pragma once
// The URL Standard's percent-encode sets and code point encoding.

#include <string>
#include <string_view>

namespace qv::url::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends c, UTF-8 encoded, percent-encoding its bytes when c is in the set.
void percent_encode_slow(std::string& out, char32_t c, EncodeSet set);

// For each set, which ASCII code points it leaves alone: the printable ones (U+0020 to U+007E)
// but those listed. Every other code point is in every set.
struct EncodeTable {
  bool passes[6][128];
};
inline constexpr EncodeTable kEncodeTable = [] {
  const char* const encoded[6] = {
      "",                       // C0 control percent-encode set
      " \"<>`",                 // fragment: C0 control and these
      " \"#<>",                 // query: C0 control and these
      " \"#<>'",                // special-query: query and '
      " \"#<>?^`{}",            // path: query and ?^`{}
      " \"#<>?^`{}/:;=@[\\]|",  // userinfo: path and /:;=@[\]|
  };
  EncodeTable t{};
  for (int set = 0; set < 6; ++set) {
    for (int c = 0x20; c < 0x7F; ++c) {
      bool listed = false;
      for (const char* p = encoded[set]; *p; ++p) listed = listed || *p == c;
      t.passes[set][c] = !listed;
    }
  }
  return t;
}();

constexpr bool passes_unencoded(char32_t c, EncodeSet set) {
  return c < 0x80 && kEncodeTable.passes[static_cast<int>(set)][c];
}
constexpr bool in_encode_set(char32_t c, EncodeSet set) { return !passes_unencoded(c, set); }

// Printable ASCII outside the set is appended as is: the common case, kept inline.
inline void percent_encode_into(std::string& out, char32_t c, EncodeSet set) {
  if (passes_unencoded(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  percent_encode_slow(out, c, set);
}

}  // namespace qv::url::detail
