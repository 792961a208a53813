// The URL Standard's percent-encode sets and code point encoding.
#include "platform/url/detail/percent.h"

#include "platform/url/detail/utf8.h"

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

}  // namespace qv::url::detail
