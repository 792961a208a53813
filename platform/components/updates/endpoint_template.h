#pragma once
// Filling the update endpoint template: "{{target}}", "{{arch}}" and "{{current_version}}" are
// replaced, each first in the percent-encoded form a URL parser gives to the braces
// ("%7B%7Btarget%7D%7D") and then in the plain form.

#include <string>
#include <string_view>

namespace qv::components {

// The endpoint template of the update settings: the service origin followed by this path.
inline constexpr std::string_view kUpdateEndpointPath =
    "/desktop-updates/stable/{{target}}/{{arch}}/{{current_version}}";

// `version` goes in with control characters, DEL and "+" percent-encoded.
std::string fill_endpoint_template(std::string_view endpoint, std::string_view target, std::string_view arch,
                                   std::string_view version);

}  // namespace qv::components
