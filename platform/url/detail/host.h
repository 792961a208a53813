#pragma once
// The URL Standard's host parser, shared with URL Pattern's hostname canonicalisation.

#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace qv::url::detail {

// The serialised host, or why it failed. `is_opaque` for hosts of non-special URLs.
[[nodiscard]] std::expected<std::string, ParseErrorKind> parse_host(std::u32string_view in, bool is_opaque);
// The same for input that is all ASCII.
[[nodiscard]] std::expected<std::string, ParseErrorKind> parse_host(std::string_view ascii, bool is_opaque);

}  // namespace qv::url::detail
