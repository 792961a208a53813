// The URL Standard's percent-encode sets and code point encoding.
#include "platform/url/detail/percent.h"

#include "platform/url/detail/utf8.h"

namespace qv::url::detail {

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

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

void percent_encode_all(std::string& out, std::u32string_view s, EncodeSet set) {
  std::size_t k = 0;
  while (k < s.size()) {
    const std::size_t start = k;
    while (k < s.size() && passes_unencoded(s[k], set)) ++k;
    if (k > start) {
      const std::size_t old = out.size();
      out.resize(old + (k - start));
      char* d = out.data() + old;
      for (std::size_t i = start; i < k; ++i) *d++ = static_cast<char>(s[i]);
    }
    if (k < s.size()) percent_encode_slow(out, s[k++], set);
  }
}

}  // namespace qv::url::detail
