#include "platform/url/url.h"

namespace qv::url {
std::expected<Url, ParseError> Url::parse(std::string_view, const Url*) {
  return std::unexpected(ParseError(ParseErrorKind::missing_scheme_non_relative_url));
}
}  // namespace qv::url
