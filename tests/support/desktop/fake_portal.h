// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts) played by a test
// on a private session bus: it records the shortcuts bound and the sessions closed, and emits
// Activated and Deactivated when the test says.
#pragma once

#include "tests/support/desktop/portal_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

inline constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

inline constexpr char kPortalXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)xml";

// The portal: answers GlobalShortcuts calls only once `serve()` is called, until then the
// interface is missing, as on desktops without it.
class FakePortal : public PortalBus {
 public:
  struct Binding {
    std::string session, id, description, trigger;
  };

  explicit FakePortal(const std::string& address) : PortalBus(address) {}
  ~FakePortal() override { shut_down(); }

  // From now on CreateSession and BindShortcuts answer, each through its Request's Response.
  void serve() {
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    serve_interface(kPortalXml, &vtable);
  }

  // The next binding made after the last one taken, waiting up to `timeout`.
  std::optional<Binding> next_binding(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return next_record(bindings_, taken_, timeout);
  }

  void shortcut(bool activated, const std::string& session, const char* id = "push-to-talk") {
    signal(activated ? "Activated" : "Deactivated",
           g_variant_new("(ost@a{sv})", session.c_str(), id, guint64{0},
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  }

  // A GlobalShortcuts signal with any arguments (a faulty portal's too).
  void signal(const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath, kShortcutsInterface, name, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(static_cast<PortalBus*>(data));
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    if (std::string_view(method) == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      std::string request = under_sender("request", sender, option(options, "handle_token"));
      std::string session = under_sender("session", sender, option(options, "session_handle_token"));
      g_variant_unref(options);
      self->register_session(session);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
      self->respond(sender, request, g_variant_dict_end(&results));
      return;
    }
    // BindShortcuts(o session, a(sa{sv}) shortcuts, s parent, a{sv} options)
    const char* session = nullptr;
    GVariantIter* shortcuts = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
    std::string request = under_sender("request", sender, option(options, "handle_token"));
    g_variant_unref(options);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &properties)) {
      {
        std::lock_guard lock(self->mutex_);
        self->bindings_.push_back(
            {session, id, option(properties, "description"), option(properties, "preferred_trigger")});
      }
      g_variant_unref(properties);
    }
    g_variant_iter_free(shortcuts);
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    self->respond(sender, request, g_variant_dict_end(&results));
  }

  std::vector<Binding> bindings_;
  size_t taken_ = 0;
};

}  // namespace qv::test
