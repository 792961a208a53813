#include "platform/url/url_pattern.h"

namespace qv::url {
std::expected<UrlPatternInit, PatternError> parse_constructor_string(std::string_view) {
  return std::unexpected(PatternError("not yet"));
}
std::expected<UrlPattern, PatternError> UrlPattern::compile(const UrlPatternInit&) {
  return std::unexpected(PatternError("not yet"));
}
bool UrlPattern::test(const Url&) const { return false; }
}  // namespace qv::url
