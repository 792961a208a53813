// The URL Standard's percent-encode sets and code point encoding.
#include "platform/url/detail/percent.h"

#include "platform/url/detail/utf8.h"

#include <type_traits>

namespace qv::url::detail {

void percent_encode_slow(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

namespace {

template <typename Char>
void encode_all(std::string& out, std::basic_string_view<Char> s, EncodeSet set) {
  if constexpr (std::is_same_v<Char, char>) {
    // ASCII text: copy each run of bytes the set leaves alone at once.
    const bool* passes = kEncodeTable.passes[static_cast<int>(set)];
    std::size_t k = 0;
    while (k < s.size()) {
      const std::size_t start = k;
      while (k < s.size() && static_cast<unsigned char>(s[k]) < 0x80 && passes[static_cast<unsigned char>(s[k])]) ++k;
      out.append(s.data() + start, k - start);
      if (k < s.size()) percent_encode_slow(out, static_cast<unsigned char>(s[k++]), set);
    }
  } else {
    std::size_t k = 0;
    while (k < s.size()) {
      const std::size_t start = k;
      while (k < s.size() && passes_unencoded(static_cast<char32_t>(s[k]), set)) ++k;
      if (k > start) {
        const std::size_t old = out.size();
        out.resize(old + (k - start));
        char* d = out.data() + old;
        for (std::size_t i = start; i < k; ++i) *d++ = static_cast<char>(s[i]);
      }
      if (k < s.size()) percent_encode_slow(out, static_cast<char32_t>(s[k++]), set);
    }
  }
}

}  // namespace

void percent_encode_all(std::string& out, std::u32string_view s, EncodeSet set) { encode_all(out, s, set); }
void percent_encode_all(std::string& out, std::string_view ascii, EncodeSet set) { encode_all(out, ascii, set); }

}  // namespace qv::url::detail
