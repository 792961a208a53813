#pragma once
// The URL Standard's percent-encode sets and code point encoding.

#include <string>

namespace qv::url::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(char32_t c, EncodeSet set);
// Appends c, UTF-8 encoded, percent-encoding its bytes when c is in the set.
void percent_encode_into(std::string& out, char32_t c, EncodeSet set);

}  // namespace qv::url::detail
