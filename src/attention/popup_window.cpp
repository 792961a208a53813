#include "src/attention/page_address.h"

#include "platform/url/url.h"
#include "src/config/build_values.h"

namespace qv::attention {

std::expected<std::string, std::string> service_page_address(std::string_view path) {
  std::string text(config::service_origin());
  text += path;
  auto url = url::Url::parse(text);
  if (!url) return std::unexpected(url.error().message());
  return url->href();
}

}  // namespace qv::attention
