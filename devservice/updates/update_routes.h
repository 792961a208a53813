// The dev service's update endpoint and its scenarios.
#pragma once

#include <httplib.h>

#include <string>

namespace qv::devservice {

struct UpdateRoutesOptions {
  std::string fixtures_dir;  // where signed test releases are kept or made
};

void register_update_routes(httplib::Server& server, const UpdateRoutesOptions& options);

}  // namespace qv::devservice
