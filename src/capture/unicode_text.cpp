#include "src/capture/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace qv::capture {

std::u16string replace_unpaired_surrogates(std::u16string_view units) {
  std::u16string out(units);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t u = out[i];
    if (U16_IS_LEAD(u) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1]))
      ++i;
    else if (U16_IS_SURROGATE(u))
      out[i] = 0xFFFD;
  }
  return out;
}

std::u16string to_lower(std::u16string_view text) {
  if (text.empty()) return {};
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(n, u'\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(n);
    return out;
  }
  return std::u16string(text);
}

std::u16string_view trim_white_space(std::u16string_view text) {
  auto is_space_at = [&](size_t i, bool backwards, size_t& len) {
    UChar32 c;
    if (backwards) {
      size_t j = i;
      U16_BACK_1(text.data(), 0, j);
      len = i - j;
      U16_GET(text.data(), 0, j, text.size(), c);
    } else {
      size_t j = i;
      U16_NEXT(text.data(), j, text.size(), c);
      len = j - i;
    }
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  };
  size_t begin = 0, end = text.size(), len = 0;
  while (begin < end && is_space_at(begin, false, len)) begin += len;
  while (end > begin && is_space_at(end, true, len)) end -= len;
  return text.substr(begin, end - begin);
}

std::string to_utf8(std::u16string_view text) {
  if (text.empty()) return {};
  std::string out(text.size() * 3, '\0');
  int32_t len = 0;
  int32_t subs = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, &subs, &err);
  if (U_FAILURE(err)) return {};
  out.resize(len);
  return out;
}

}  // namespace qv::capture
