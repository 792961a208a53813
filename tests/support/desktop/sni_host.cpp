// A StatusNotifierWatcher and host of the test's own (see sni_host.h).
#include "tests/support/desktop/sni_host.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::e2e {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

Variant own(GVariant* v) {
  return Variant(v, [](GVariant* p) {
    if (p) g_variant_unref(p);
  });
}

}  // namespace

struct SniHost::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> items;
  bool host = true;

  ~State() {
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
    }
    if (connection) {
      if (object) g_dbus_connection_unregister_object(connection, object);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }
};

namespace {

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<SniHost::State*>(data);
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // A path names an object of the caller; otherwise the service is a bus name.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    {
      std::lock_guard lock(s->mutex);
      s->items.push_back(item);
    }
    s->changed.notify_all();
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherInterface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer data) {
  auto* s = static_cast<SniHost::State*>(data);
  std::lock_guard lock(s->mutex);
  const std::string_view n(name);
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(s->host);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& item : s->items) g_variant_builder_add(&b, "s", item.c_str());
  return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {}};

}  // namespace

SniHost::SniHost(std::unique_ptr<State> state) : state_(std::move(state)) {}
SniHost::~SniHost() = default;

Result<std::unique_ptr<SniHost>> SniHost::start(const std::string& bus_address, bool with_host) {
  auto s = std::make_unique<State>();
  s->host = with_host;
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  GError* error = nullptr;
  s->connection =
      g_dbus_connection_new_for_address_sync(bus_address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error);
  if (!s->connection) return std::unexpected("cannot connect to " + bus_address + ": " + error_text(error));
  s->node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Calls are dispatched in the context that is the thread's default when the object is registered.
  g_main_context_push_thread_default(s->context);
  s->object = g_dbus_connection_register_object(s->connection, kWatcherPath, s->node->interfaces[0], &kVTable, s.get(),
                                                nullptr, &error);
  g_main_context_pop_thread_default(s->context);
  if (!s->object) return std::unexpected("cannot export the watcher: " + error_text(error));
  State* raw = s.get();
  s->thread = std::thread([raw] {
    g_main_context_push_thread_default(raw->context);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  std::unique_ptr<SniHost> host(new SniHost(std::move(s)));
  if (auto taken = host->take_watcher(); !taken) return std::unexpected(taken.error());
  return host;
}

Result<> SniHost::take_watcher() {
  {
    // A new watcher knows no items yet.
    std::lock_guard lock(state_->mutex);
    state_->items.clear();
  }
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", kWatcherName, 4u /* do not queue */));
  if (!reply) return std::unexpected(reply.error());
  guint32 outcome = 0;
  g_variant_get(reply->get(), "(u)", &outcome);
  if (outcome != 1) return std::unexpected("the watcher's name is owned by another (" + std::to_string(outcome) + ")");
  return {};
}

Result<> SniHost::release_watcher() {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                    g_variant_new("(s)", kWatcherName));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

void SniHost::set_host(bool registered) {
  {
    std::lock_guard lock(state_->mutex);
    state_->host = registered;
  }
  g_dbus_connection_emit_signal(state_->connection, nullptr, kWatcherPath, kWatcherInterface,
                                registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                nullptr);
}

Result<std::string> SniHost::wait_for_registration(size_t n, Millis timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [&] { return state_->items.size() > n; }))
    return std::unexpected("no item registration number " + std::to_string(n) + " within " +
                           std::to_string(timeout.count()) + " ms (" + std::to_string(state_->items.size()) +
                           " so far)");
  return state_->items[n];
}

size_t SniHost::registrations() const {
  std::lock_guard lock(state_->mutex);
  return state_->items.size();
}

bool SniHost::has_owner(const std::string& name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name.c_str()));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply->get(), "(b)", &has);
  return has;
}

Result<Variant> SniHost::item_property(const std::string& service, const char* name) {
  auto reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return std::unexpected(reply.error());
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  return own(value);
}

Result<Variant> SniHost::call(const std::string& service, const char* path, const char* interface, const char* method,
                              GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(state_->connection, service.c_str(), path, interface, method, args,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) return std::unexpected(std::string(method) + ": " + error_text(error));
  return own(reply);
}

}  // namespace qv::e2e
