// The web-view permission policy: the service's pages get the microphone, the camera and
// notifications without a prompt; every other origin gets nothing.
#pragma once

#include "platform/webshell/shell.h"

#include <string_view>

namespace qv::shell {

// Byte-wise, case-sensitive: `uri` is exactly `origin`, or `origin` followed by "/" and more.
// The URI is deliberately not parsed, so ports, user parts and look-alike hosts never match.
bool matches_service_origin(std::string_view uri, std::string_view origin);

// Decides one request against `origin`: allow microphone, camera and notifications for it,
// leave every other kind at the engine's default, deny everything for any other origin.
// The result is the first failing engine call's error, or success.
[[nodiscard]] webshell::Result<> on_permission_requested(webshell::PermissionRequest* request, std::string_view origin);

// Registers the policy (for the compiled-in service origin) on one web view; failures are dropped.
void attach_permission_handler(webshell::NativeWebView& webview);

}  // namespace qv::shell
