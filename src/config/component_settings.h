#pragma once
// Settings of the shell's components: the deep-link scheme and the update endpoint, key and mode.

#include <string_view>

#include "src/config/app_config.h"

namespace qv::config {

// The program's URL scheme, registered by the deep-link component.
inline constexpr std::string_view kUrlScheme = "quorvella";

// {"deep-link": {"desktop": {"schemes": ["quorvella"]}},
//  "updater": {"endpoints": [origin + kUpdateEndpointPath], "pubkey": pubkey, "windows": {"installMode": "quiet"}}}
ComponentSettings make_component_settings(std::string_view service_origin, std::string_view update_pubkey);

}  // namespace qv::config
