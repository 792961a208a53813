// A private session-bus connection (see session_bus.h).
#include "platform/desktop/bus/session_bus.h"

namespace qv::desktop {

// Resolves the session bus's address first, then opens a fresh connection to it rather than GLib's
// shared one, so the caller owns it alone.
Result<glib::Object<GDBusConnection>> open_session_bus() {
  glib::Error error;
  glib::Chars<> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
  // Without an address there is nothing to connect to: the failure carries GLib's reason.
  if (!address) return std::unexpected(glib::message(error));
  glib::Object<GDBusConnection> bus(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, glib::out(error)));
  if (!bus) return std::unexpected(glib::message(error));
  // Without this, the bus going away would end the whole process.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

}  // namespace qv::desktop
