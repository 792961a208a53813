// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts) played by a test
// on a private session bus: it records the shortcuts bound and the sessions closed, and emits
// Activated and Deactivated when the test says.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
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

inline constexpr char kSessionXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)xml";

// The portal: owns org.freedesktop.portal.Desktop on the bus from the start (so the bus never
// starts a real one); answers GlobalShortcuts calls only once `serve()` is called, until then
// the interface is missing, as on desktops without it.
class FakePortal {
 public:
  struct Binding {
    std::string session, id, description, trigger;
  };

  explicit FakePortal(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
    if (!bus_) {
      error_ = error->message;
      g_error_free(error);
    } else {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      } else {
        g_error_free(error);
      }
      if (result != 1) error_ = "the portal's name could not be owned";
    }
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakePortal() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  const std::string& error() const { return error_; }

  // From now on CreateSession and BindShortcuts answer, each through its Request's Response.
  void serve() {
    if (std::exchange(serving_, true)) return;
    run_on_portal_thread([this] {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, kPortalPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
    });
  }

  // The next binding made after the last one taken, waiting up to `timeout`.
  std::optional<Binding> next_binding(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return bindings_.size() > taken_; });
    if (bindings_.size() <= taken_) return std::nullopt;
    return bindings_[taken_++];
  }

  bool closed(const std::string& session, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::count(closed_, session) > 0; });
  }

  // The portal ends a session itself, as when the user revokes it.
  void end_session(const std::string& session) {
    g_dbus_connection_emit_signal(bus_, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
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
  template <class F>
  void run_on_portal_thread(F body) {
    std::promise<void> done;
    auto call = [&] {
      body();
      done.set_value();
    };
    using Call = decltype(call);
    g_main_context_invoke(
        context_,
        [](gpointer data) {
          (*static_cast<Call*>(data))();
          return gboolean(G_SOURCE_REMOVE);
        },
        &call);
    done.get_future().wait();
  }

  // Objects of the caller live under its unique name, ":" dropped and "." as "_".
  static std::string under_sender(const char* kind, const gchar* sender, const std::string& token) {
    std::string name = sender + 1;
    std::ranges::replace(name, '.', '_');
    return std::string(kPortalPath) + "/" + kind + "/" + name + "/" + token;
  }

  static std::string option(GVariant* options, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : "";
  }

  void respond(const gchar* sender, const std::string& request, GVariant* results) {
    g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", 0u, results), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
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

  void register_session(const std::string& path) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakePortal*>(data);
          {
            std::lock_guard lock(self->mutex_);
            self->closed_.push_back(path);
          }
          self->changed_.notify_all();
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, path.c_str(), info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string error_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Binding> bindings_;
  size_t taken_ = 0;
  std::vector<std::string> closed_;
  bool serving_ = false;
};

}  // namespace qv::test
