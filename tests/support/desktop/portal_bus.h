// The desktop portal's side of a private session bus, played by a test: the ground that the
// fake portals (fake_portal.h, fake_screencast.h) stand on. It owns org.freedesktop.portal.Desktop
// from the start (so the bus never starts a real portal), answers on a thread of its own, and
// keeps the Request and Session objects of its callers' calls, recording which of them they close.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

class PortalBus {
 public:
  explicit PortalBus(const std::string& address) {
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

  virtual ~PortalBus() {
    shut_down();
    g_main_loop_unref(loop_);
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  const std::string& error() const { return error_; }

  // Whether a caller closed the Session or Request at `path` (its Close), waiting up to `timeout`.
  bool closed(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::count(closed_, path) > 0; });
  }

  // The options or properties whose types differ from the documented ones, as "<where> <key>:
  // <type>, not <documented type>", since the portal started.
  std::vector<std::string> type_faults() {
    std::lock_guard lock(mutex_);
    return type_faults_;
  }

  // The portal ends a session itself, as when the user stops sharing or revokes a grant.
  void end_session(const std::string& session) {
    g_dbus_connection_emit_signal(bus_, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 protected:
  // Ends the portal's thread: no call is answered after it. A derived portal calls it first in
  // its destructor, so that no call reaches it while its members go.
  void shut_down() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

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

  // Serves the first interface of `xml` at the portal's path in place of the one served before
  // (as a frontend exports only the interfaces its backends have); the same again does nothing.
  void serve_interface(const char* xml, const GDBusInterfaceVTable* vtable) {
    if (std::exchange(serving_, xml) == xml) return;
    run_on_portal_thread([&] {
      if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
      registration_ = register_object(kPortalPath, xml, vtable);
    });
  }

  // The record after the last one taken from `records` (kept under `mutex_`), waiting up to `timeout`.
  template <class T>
  std::optional<T> next_record(const std::vector<T>& records, size_t& taken, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return records.size() > taken; });
    if (records.size() <= taken) return std::nullopt;
    return records[taken++];
  }

  // Serves the first interface of `xml` at `path` with `vtable`, whose calls get this object.
  guint register_object(const char* path, const char* xml, const GDBusInterfaceVTable* vtable) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    const guint id = g_dbus_connection_register_object(bus_, path, info->interfaces[0], vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    return id;
  }

  // Records each documented key of `vardict` whose value has another type than `documented` gives.
  void check_types(const std::string& where, GVariant* vardict,
                   std::initializer_list<std::pair<const char*, const char*>> documented) {
    for (const auto& [key, type] : documented) {
      GVariant* value = g_variant_lookup_value(vardict, key, nullptr);
      if (!value) continue;
      if (!g_variant_is_of_type(value, G_VARIANT_TYPE(type))) {
        std::lock_guard lock(mutex_);
        type_faults_.push_back(where + " " + key + ": " + g_variant_get_type_string(value) + ", not " + type);
      }
      g_variant_unref(value);
    }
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

  // The Response of the Request object at `request`, sent to the caller.
  void respond(const gchar* sender, const std::string& request, GVariant* results, guint32 code = 0) {
    g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // A Session object at `path` whose Close is recorded.
  void register_session(const std::string& path) {
    static constexpr char kSessionXml[] = R"xml(<node>
      <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
    </node>)xml";
    register_object(path.c_str(), kSessionXml, &kClosableVtable);
  }

  // The Request object of a call, at `path`, whose Close is recorded: a portal dismisses the
  // call's dialog then and sends no Response.
  void register_request(const std::string& path) {
    static constexpr char kRequestXml[] = R"xml(<node>
      <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
    </node>)xml";
    register_object(path.c_str(), kRequestXml, &kClosableVtable);
  }

  // On the portal's thread, after a caller closed the Request at `path`.
  virtual void request_closed(const std::string&) {}

  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::string error_;
  std::thread thread_;
  std::vector<std::string> closed_;
  std::vector<std::string> type_faults_;
  const char* serving_ = nullptr;  // the xml of the interface served
  guint registration_ = 0;

  static inline const GDBusInterfaceVTable kClosableVtable = {
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<PortalBus*>(data);
        {
          std::lock_guard lock(self->mutex_);
          self->closed_.push_back(path);
        }
        if (std::string_view(interface) == "org.freedesktop.portal.Request") self->request_closed(path);
        self->changed_.notify_all();
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
};

}  // namespace qv::test
