#include "devservice/updates/update_routes.h"

namespace qv::devservice {

void register_update_routes(httplib::Server& /*server*/, const UpdateRoutesOptions& /*options*/) {}

}  // namespace qv::devservice
