// The desktop's monitors as the enumeration and the capture service both see them.
#pragma once

#include "platform/desktop/windows/enumeration.h"

#include <xcb/xcb.h>

#include <vector>

namespace qv::desktop::x11 {

// RandR 1.5's active monitors, or the whole screen (handle: the root window) without them.
std::vector<MonitorFacts> list_monitors(xcb_connection_t* c, const xcb_screen_t* screen);

}  // namespace qv::desktop::x11
