// A StatusNotifierWatcher and host of the test's own (see sni_host.h).
#include "tests/support/desktop/sni_host.h"

#include "platform/glib/owned.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::e2e {
namespace {

// The name that take_watcher requests and release_watcher gives back; kWatcherPath and
// kWatcherInterface are where on_call and set_host emit the watcher's signals.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Introspection data for the exported watcher; connect registers its first interface, so on_call
// and on_get only ever see these methods and properties.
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

std::string error_text(const glib::Error& error) { return glib::message(error); }

// Wraps a reference the caller already holds, such as a call reply or a value taken out with
// "(v)", so dropping the last copy unrefs it; a null pointer is allowed and left alone.
Variant own(GVariant* v) {
  return Variant(v, [](GVariant* p) {
    if (p) g_variant_unref(p);
  });
}

}  // namespace

// Shared between the test's thread and the host's thread: the GLib pointers are set once in
// connect, while items, signals and host are guarded by mutex, and each change to items or signals
// is announced on changed.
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
  std::vector<SniSignal> signals;
  guint subscription = 0;
  bool host = true;

  // The loop is quit and the thread joined before the connection is touched, so no call or signal
  // handler can run on the host's thread while the subscription, the object and the connection are
  // torn down.
  ~State() {
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
    }
    if (connection) {
      if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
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
  // Each call carries one string, but only an item's registration is recorded; every call gets an
  // empty reply, so registering a host succeeds and changes nothing. For sender ":1.42" and
  // service "/StatusNotifierItem" the record is ":1.42/StatusNotifierItem", which address_of
  // splits back at the first slash; a service such as ":1.42" is stored unchanged.
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // A path names an object of the caller; otherwise the service is a bus name.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    {
      std::lock_guard lock(s->mutex);
      // Repeats are appended too, so an index into items counts registration calls, not distinct
      // items.
      s->items.push_back(item);
    }
    s->changed.notify_all();
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherInterface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers property reads under the mutex; any name other than the two checked returns the item
// list as an array of strings, in registration order.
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

// There is no set_property handler, and the trailing padding is zeroed.
const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {}};

// The subscription has no filter, so this sees every signal on the connection and keeps only those
// of the item and menu interfaces; the arguments are stored as text, so nothing here keeps the
// GVariant.
void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* member,
               GVariant* args, gpointer data) {
  const std::string_view iface(interface);
  if (iface != "org.kde.StatusNotifierItem" && iface != "com.canonical.dbusmenu") return;
  auto* s = static_cast<SniHost::State*>(data);
  {
    std::lock_guard lock(s->mutex);
    // A null sender becomes an empty string; path and member are copied as given.
    s->signals.push_back({sender ? sender : "", path, member, printed(args)});
  }
  s->changed.notify_all();
}

}  // namespace

SniHost::SniHost(std::unique_ptr<State> state) : state_(std::move(state)) {}
SniHost::~SniHost() = default;

namespace {

// Connects, subscribes to the items' and menus' signals and runs the host's thread; with
// `watcher`, also exports the watcher object (its name is taken by take_watcher).
Result<std::unique_ptr<SniHost::State>> connect(const std::string& bus_address, bool with_host, bool watcher) {
  auto s = std::make_unique<SniHost::State>();
  s->host = with_host;
  // A private context, so the host's callbacks run only on its own thread and never in the test's
  // default context.
  s->context = g_main_context_new();
  s->loop = g_main_loop_new(s->context, FALSE);
  glib::Error error;
  // Connecting by address with MESSAGE_BUS_CONNECTION makes GLib say Hello to the bus, giving this
  // new connection a unique name of its own instead of sharing the process's session connection.
  s->connection =
      g_dbus_connection_new_for_address_sync(bus_address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, glib::out(error));
  // On failure the half-built State is destroyed here; its destructor copes with the null
  // connection and with a loop whose thread never started.
  if (!s->connection) return std::unexpected("cannot connect to " + bus_address + ": " + error_text(error));
  s->node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Calls and signals are dispatched in the context that is the thread's default when the object
  // is registered or the subscription made.
  g_main_context_push_thread_default(s->context);
  // All-null filters match every signal from every sender, path and interface; on_signal does the
  // narrowing.
  s->subscription = g_dbus_connection_signal_subscribe(s->connection, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, s.get(), nullptr);
  // Only for start; listen leaves object at 0, so the destructor has nothing to unregister.
  if (watcher)
    s->object = g_dbus_connection_register_object(s->connection, kWatcherPath, s->node->interfaces[0], &kVTable,
                                                  s.get(), nullptr, glib::out(error));
  g_main_context_pop_thread_default(s->context);
  // Checked only after the pop, so the thread-default stack is balanced on this early return.
  if (watcher && !s->object) return std::unexpected("cannot export the watcher: " + error_text(error));
  // The thread gets a raw pointer; this holds because State's destructor joins the thread before
  // the State is freed.
  SniHost::State* raw = s.get();
  s->thread = std::thread([raw] {
    g_main_context_push_thread_default(raw->context);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  return s;
}

}  // namespace

// The watcher object is exported before the name is requested, so once the name is owned the
// watcher can already be called; if the name cannot be taken, the host is destroyed here and its
// thread stopped.
Result<std::unique_ptr<SniHost>> SniHost::start(const std::string& bus_address, bool with_host) {
  auto s = connect(bus_address, with_host, true);
  if (!s) return std::unexpected(s.error());
  std::unique_ptr<SniHost> host(new SniHost(std::move(*s)));
  if (auto taken = host->take_watcher(); !taken) return std::unexpected(taken.error());
  return host;
}

// Listens only: no watcher object, no name, and host stays false, so it records signals and calls
// items without competing with a real panel's watcher.
Result<std::unique_ptr<SniHost>> SniHost::listen(const std::string& bus_address) {
  auto s = connect(bus_address, false, false);
  if (!s) return std::unexpected(s.error());
  return std::unique_ptr<SniHost>(new SniHost(std::move(*s)));
}

// ":1.42/a/b" splits into ":1.42" and "/a/b"; ":1.42" alone gives ":1.42" and
// "/StatusNotifierItem".
std::pair<std::string, std::string> SniHost::address_of(const std::string& registration) {
  const auto slash = registration.find('/');
  if (slash == std::string::npos) return {registration, "/StatusNotifierItem"};
  return {registration.substr(0, slash), registration.substr(slash)};
}

Result<> SniHost::take_watcher() {
  {
    // A new watcher knows no items yet.
    std::lock_guard lock(state_->mutex);
    state_->items.clear();
  }
  // The request goes out through this connection, so the name belongs to the same connection that
  // exports the watcher object.
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", kWatcherName, 4u /* do not queue */));
  if (!reply) return std::unexpected(reply.error());
  guint32 outcome = 0;
  g_variant_get(reply->get(), "(u)", &outcome);
  // Only reply 1 (primary owner) counts; with queueing refused, any other reply means the name
  // stays with another connection.
  if (outcome != 1) return std::unexpected("the watcher's name is owned by another (" + std::to_string(outcome) + ")");
  return {};
}

Result<> SniHost::release_watcher() {
  // Dropping the name leaves the object exported and the recorded items in place; take_watcher
  // clears them when the name is taken again.
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                    g_variant_new("(s)", kWatcherName));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// The property changes under the lock before the signal goes out, so a reader reacting to the
// signal sees the new value.
void SniHost::set_host(bool registered) {
  {
    std::lock_guard lock(state_->mutex);
    state_->host = registered;
  }
  g_dbus_connection_emit_signal(state_->connection, nullptr, kWatcherPath, kWatcherInterface,
                                registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                nullptr);
}

// Waits until more than n registrations exist: n = 0 returns the first once it arrives, n = 2 the
// third. A registration made before this call is found at once, since the predicate is checked
// before waiting.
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

// A failed call counts as no owner, the same as a reply of false.
bool SniHost::has_owner(const std::string& name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name.c_str()));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply->get(), "(b)", &has);
  return has;
}

// Goes through the bus to whoever owns the watcher's name: with listen that is a real panel's
// watcher, with start it reaches on_get on the host's own thread, which can answer because this
// thread holds no lock during the call.
Result<std::vector<std::string>> SniHost::registered_items() {
  auto reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
  if (!reply) return std::unexpected(reply.error());
  GVariant* raw = nullptr;
  g_variant_get(reply->get(), "(v)", &raw);
  const glib::Variant items(raw);
  std::vector<std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, items.get());
  const gchar* item = nullptr;
  while (g_variant_iter_next(&it, "&s", &item)) out.emplace_back(item);
  return out;
}

// Reads one property through org.freedesktop.DBus.Properties and unwraps the reply, so the
// returned Variant holds the value itself, not the "(v)" tuple.
Result<Variant> SniHost::item_property(const std::string& registration, const char* name) {
  auto [service, path] = address_of(registration);
  auto reply = call(service, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return std::unexpected(reply.error());
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  return own(value);
}

Result<Variant> SniHost::call_item(const std::string& registration, const char* method, GVariant* args) {
  auto [service, path] = address_of(registration);
  return call(service, path.c_str(), "org.kde.StatusNotifierItem", method, args);
}

Result<Variant> SniHost::call_menu(const std::string& registration, const char* method, GVariant* args) {
  // args is taken over before Menu is read, so it stays held on every path, including the early
  // return when that read fails.
  glib::Variant owned_args = glib::take(args);
  auto menu = item_property(registration, "Menu");
  if (!menu) return std::unexpected(menu.error());
  // The Menu property is an object path on the item's own service, so the menu call goes to the
  // same bus name at that path.
  const std::string service = address_of(registration).first;
  return call(service, g_variant_get_string(menu->get(), nullptr), "com.canonical.dbusmenu", method, owned_args.get());
}

// Returns a copy, so the caller may read it while the host's thread keeps appending.
std::vector<SniSignal> SniHost::signals() const {
  std::lock_guard lock(state_->mutex);
  return state_->signals;
}

// Each wake rescans from index from, so a match recorded before this call counts, and of several
// matches the earliest at or after from is returned; passing signals().size() taken before an
// action waits only for what the action causes.
Result<SniSignal> SniHost::wait_for_signal(std::string_view member, size_t from, Millis timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<SniSignal> found;
  state_->changed.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < state_->signals.size(); ++i) {
      if (state_->signals[i].member == member) {
        found = state_->signals[i];
        return true;
      }
    }
    return false;
  });
  if (!found)
    return std::unexpected("no signal " + std::string(member) + " within " + std::to_string(timeout.count()) + " ms (" +
                           std::to_string(state_->signals.size() - std::min(from, state_->signals.size())) +
                           " others)");
  return *found;
}

// Blocks the calling thread up to 10000 ms while the host's thread keeps serving its own objects,
// which is what lets the test call the watcher it hosts; a floating args is sunk by the call.
Result<Variant> SniHost::call(const std::string& service, const char* path, const char* interface, const char* method,
                              GVariant* args) {
  glib::Error error;
  GVariant* reply = g_dbus_connection_call_sync(state_->connection, service.c_str(), path, interface, method, args,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, glib::out(error));
  if (!reply) return std::unexpected(std::string(method) + ": " + error_text(error));
  return own(reply);
}

// Prints without type annotations and copies the text, so the GLib buffer is freed when text goes
// out of scope.
std::string printed(GVariant* value) {
  if (!value) return "<missing>";
  glib::Chars<gchar> text(g_variant_print(value, FALSE));
  return text.get();
}

}  // namespace qv::e2e
