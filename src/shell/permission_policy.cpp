/*
 * Applies the web-view permission policy. attach_permission_handler copies the service origin once
 * and registers a callback that passes each request to on_permission_requested. That function
 * checks the request's URI with matches_service_origin before choosing a state.
 */
#include "src/shell/permission_policy.h"

#include "src/config/build_values.h"

namespace qv::shell {

using webshell::PermissionState;
namespace kind = webshell::permission_kind;

bool matches_service_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

webshell::Result<> on_permission_requested(webshell::PermissionRequest* request, std::string_view origin) {
  if (request == nullptr) return {};
  auto uri = request->uri();
  if (!uri) return std::unexpected(uri.error());
  if (!matches_service_origin(*uri, origin)) return request->set_state(PermissionState::Deny);
  auto requested = request->kind();
  if (!requested) return std::unexpected(requested.error());
  if (*requested == kind::kMicrophone || *requested == kind::kCamera || *requested == kind::kNotifications) {
    return request->set_state(PermissionState::Allow);
  }
  // Other kinds keep the engine's default behaviour.
  return {};
}

void attach_permission_handler(webshell::NativeWebView& webview) {
  std::string origin(config::service_origin());
  (void)webview.add_permission_requested(
      [origin](webshell::PermissionRequest& request) { (void)on_permission_requested(&request, origin); });
}

}  // namespace qv::shell
