// What the tray's D-Bus files share: interface descriptions parsed once, and the user data that ties
// an exported object, a call or a subscription to its owner's state without keeping that alive.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace qv::webshell::gtk::sni {

// The interface `name` described by the introspection `xml`. Parsed once by each caller's static
// and kept for the life of the process, as GDBus keeps using it for exported objects.
inline GDBusInterfaceInfo* interface_info(const char* xml, const char* name) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, name) : nullptr;
}

// User data for GDBus: a weak reference to the state, freed by free_holder<State>.
template <class State>
gpointer holder(const std::shared_ptr<State>& state) {
  return new std::weak_ptr<State>(state);
}
template <class State>
void free_holder(gpointer data) {
  delete static_cast<std::weak_ptr<State>*>(data);
}
// The state behind user data made by holder(), while it exists.
template <class State>
std::shared_ptr<State> held(gpointer data) {
  return static_cast<std::weak_ptr<State>*>(data)->lock();
}

}  // namespace qv::webshell::gtk::sni
