// WebKitGTK permission requests presented as the shell's PermissionRequest: the requesting
// page's URI, the permission kind by the Windows web engine's numbering, and the state.
#pragma once

#include "platform/webshell/shell.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::webshell::gtk {

// The URI a permission request is decided by. WebKit does not say which frame asks, so while a
// frame inside the page shows a document of another origin than the page's, the request is taken
// as that frame's; otherwise it is the page's. Frames of "about:blank" and "about:srcdoc" take
// their parent's origin and do not count.
std::string requesting_uri(const std::string& page_uri, const std::map<uint64_t, std::string>& frames);

// The kinds one WebKit request stands for: a user-media request for microphone and camera at
// once is two (1 and 2); kinds the Windows engine has no number for are 0 (unknown).
std::vector<int> permission_kinds(WebKitPermissionRequest* request);

// Runs `handlers` for every kind of `request` and settles it: allowed when every kind was
// allowed, denied when any was denied; otherwise it is left to the engine (false: not handled).
bool decide_permission(WebKitPermissionRequest* request, const std::string& uri,
                       const std::vector<PermissionHandler>& handlers);

}  // namespace qv::webshell::gtk
