// The tray's bus connection and the watch for a StatusNotifierWatcher (see sni_watcher.h).
#include "platform/webshell/gtk/sni_watcher.h"

#include "platform/desktop/bus/session_bus.h"
#include "platform/glib/owned.h"
#include "platform/webshell/gtk/sni_dbus.h"

namespace qv::webshell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Asked before the first icon shows, the question may hold up the start for this long at most.
constexpr int kFirstQuestionTimeoutMs = 1000;

}  // namespace

struct SniWatch::State {
  Callback on_change;
  glib::Object<GDBusConnection> connection;
  glib::Object<GCancellable> cancellable;
  guint watch = 0;
  guint subscription = 0;
  bool watcher_present = false;
  uint64_t attempt = 0;  // of the host question: a later one makes the answers to earlier ones moot
  bool hosted = false;

  void report(bool value) {
    if (hosted == value) return;
    hosted = value;
    on_change(value);
  }
};

namespace {

using WatchState = SniWatch::State;

// What a host question carries back: the watch, if it is still there, and which question it was.
struct Question {
  std::weak_ptr<WatchState> state;
  uint64_t attempt = 0;
};

// Whether a watcher's answer to the question below says a host is registered.
bool host_registered(GVariant* reply) {
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const glib::Variant owned(value);
  return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

// The question to the watcher: is a host registered? Never starts a watcher that is not running.
GVariant* host_question() { return g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"); }

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  glib::Error error;
  glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
  auto s = question->state.lock();
  if (!s || s->attempt != question->attempt || !s->watcher_present) return;
  s->report(host_registered(reply.get()));
}

void ask_for_host(const std::shared_ptr<WatchState>& s) {
  g_dbus_connection_call(s->connection.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         host_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         s->cancellable.get(), on_host_answer, new Question{s, ++s->attempt});
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto s = sni::held<WatchState>(data);
  if (!s) return;
  s->watcher_present = true;
  ask_for_host(s);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto s = sni::held<WatchState>(data);
  if (!s) return;
  s->watcher_present = false;
  ++s->attempt;  // an answer still on its way is moot
  s->report(false);
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                       gpointer data) {
  auto s = sni::held<WatchState>(data);
  if (!s || !s->watcher_present) return;
  const std::string_view name(signal);
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") ask_for_host(s);
}

struct Registration {
  std::weak_ptr<WatchState> state;
  std::function<void(bool)> done;
};

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
  glib::Error error;
  glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
  if (glib::cancelled(error) || !registration->state.lock()) return;
  registration->done(bool(reply));
}

}  // namespace

SniWatch::SniWatch(Callback on_change) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.on_change = std::move(on_change);
  auto bus = desktop::open_session_bus();
  if (!bus) return;
  s.connection = std::move(*bus);
  s.cancellable.reset(g_cancellable_new());
  glib::Error error;
  // The first answer now (no watcher: the call fails at once).
  glib::Variant reply(g_dbus_connection_call_sync(
      s.connection.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstQuestionTimeoutMs, nullptr, glib::out(error)));
  s.hosted = host_registered(reply.get());
  // The sender is not matched by name: the watcher's name may change hands, and a signal only
  // makes us ask the name's current owner again.
  s.subscription = g_dbus_connection_signal_subscribe(s.connection.get(), nullptr, kWatcherInterface, nullptr,
                                                      kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_watcher_signal, sni::holder(state_), sni::free_holder<State>);
  // Told when the watcher comes and goes, and when the bus itself goes (vanished).
  s.watch = g_bus_watch_name_on_connection(s.connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           on_watcher_appeared, on_watcher_vanished, sni::holder(state_),
                                           sni::free_holder<State>);
}

SniWatch::~SniWatch() {
  State& s = *state_;
  ++s.attempt;
  if (s.cancellable) g_cancellable_cancel(s.cancellable.get());
  if (s.watch) g_bus_unwatch_name(s.watch);
  if (s.connection) {
    if (s.subscription) g_dbus_connection_signal_unsubscribe(s.connection.get(), s.subscription);
    // Closing it withdraws every item at once (the watcher forgets the items of a name that goes).
    g_dbus_connection_close(s.connection.get(), nullptr, nullptr, nullptr);
  }
}

GDBusConnection* SniWatch::connection() const { return state_->connection.get(); }
bool SniWatch::hosted() const { return state_->hosted; }

void SniWatch::register_item(const std::string& path, std::function<void(bool)> done) {
  State& s = *state_;
  if (!s.connection) return done(false);
  g_dbus_connection_call(s.connection.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", path.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, s.cancellable.get(), on_registered,
                         new Registration{state_, std::move(done)});
}

}  // namespace qv::webshell::gtk
