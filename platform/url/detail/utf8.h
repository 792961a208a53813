#pragma once
// UTF-8 decoding and encoding as the Encoding Standard's UTF-8 decode does it: every
// invalid sequence becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::url::detail {

// Decodes the code point at `i` and advances `i` past it (maximal subpart replaced by U+FFFD).
char32_t next_code_point(std::string_view s, std::size_t& i);
std::u32string utf8_decode(std::string_view s);
void append_utf8(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view s);

}  // namespace qv::url::detail
