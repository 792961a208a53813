// The desktop portal's bus, session test and object paths (see desktop_portal.h).
#include "platform/desktop/portal/desktop_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qv::desktop::portal {

bool is_wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}

GDBusConnection* open_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

std::string object_path(GDBusConnection* bus, const std::string& token, const char* kind) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return std::string(kObjectPath) + "/" + kind + "/" + sender + "/" + token;
}

}  // namespace qv::desktop::portal
