// A private connection to the session bus: each desktop service that talks D-Bus (the launcher
// badge, the desktop portal, the tray's watcher) opens its own, because GLib's shared connection
// ends the whole process when the bus goes away, and a service of ours must only lose its bus.
#pragma once

#include "platform/glib/owned.h"
#include "platform/result/result.h"

namespace qv::desktop {

// A new connection to the session bus (DBUS_SESSION_BUS_ADDRESS, or the one the session names),
// authenticated and registered on the bus, that does not end the process when it closes. The
// error is GLib's reason.
[[nodiscard]] Result<glib::Object<GDBusConnection>> open_session_bus();

}  // namespace qv::desktop
