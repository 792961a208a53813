// The desktop portal (org.freedesktop.portal.Desktop) as our desktop services reach it: whether
// the session is a Wayland one, a connection of our own to the session bus, and the object paths
// the portal gives the Request and Session objects of our calls.
#pragma once

#include <string>

using GDBusConnection = struct _GDBusConnection;

namespace qv::desktop::portal {

inline constexpr char kBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
inline constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";

// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
bool is_wayland_session();

// A new connection to the session bus, or null when there is none. Not the process's shared
// one: that one ends the process when the bus goes away.
GDBusConnection* open_session_bus();

// Where the portal puts the Request object of a call made over `bus` with `handle_token`:
// "/org/freedesktop/portal/desktop/request/<sender>/<token>", the sender being the connection's
// unique name with ":" dropped and "." as "_". Knowing it before the call lets a client
// subscribe to its Response first. `kind` "session" gives a Session object's path likewise.
std::string object_path(GDBusConnection* bus, const std::string& token, const char* kind = "request");

}  // namespace qv::desktop::portal
