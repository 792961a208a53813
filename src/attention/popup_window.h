// Addresses of the service's own pages that the popups load.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::attention {

// The service origin followed by `path`, checked by the URL parser; an error is the parser's text.
std::expected<std::string, std::string> service_page_address(std::string_view path);

}  // namespace qv::attention
