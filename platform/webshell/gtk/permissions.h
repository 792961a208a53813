// WebKitGTK permission requests presented as the shell's PermissionRequest: the requesting
// page's URI, the permission kind by the Windows web engine's numbering, and the state.
#pragma once

#include "platform/webshell/shell.h"

#include <webkit2/webkit2.h>

#include <vector>

namespace qv::webshell::gtk {

// The kinds one WebKit request stands for: a user-media request for microphone and camera at
// once is two (1 and 2); kinds the Windows engine has no number for are 0 (unknown).
std::vector<int> permission_kinds(WebKitPermissionRequest* request);

// Runs `handlers` for every kind of `request` and settles it: allowed when every kind was
// allowed, denied when any was denied; otherwise it is left to the engine (false: not handled).
bool decide_permission(WebKitPermissionRequest* request, const std::string& uri,
                       const std::vector<PermissionHandler>& handlers);

}  // namespace qv::webshell::gtk
