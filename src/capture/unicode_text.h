// The text operations of the capture-source filter, on UTF-16 as the desktop reports it.
#pragma once

#include <string>
#include <string_view>

namespace qv::capture {

// Well-formed UTF-16: every unpaired surrogate becomes U+FFFD.
std::u16string replace_unpaired_surrogates(std::u16string_view units);
// Unicode's default full lower-casing (Final_Sigma included, no locale rules).
std::u16string to_lower(std::u16string_view text);
// Without the White_Space characters at both ends.
std::u16string_view trim_white_space(std::u16string_view text);
// UTF-8 of well-formed UTF-16.
std::string to_utf8(std::u16string_view text);

}  // namespace qv::capture
