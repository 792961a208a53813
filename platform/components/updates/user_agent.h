#pragma once

#include <string_view>

namespace qv::components {

// Names the update component and its version in every request it makes.
inline constexpr std::string_view kUpdaterUserAgent = "quorvella-updater/1.0.0";

}  // namespace qv::components
