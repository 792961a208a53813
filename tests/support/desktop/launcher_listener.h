// A dock's ear on a private session bus: every com.canonical.Unity.LauncherEntry Update signal,
// with its sender's object path, application URI and properties, as a dock that draws launcher
// badges receives it. Header only (needs gio); the signals are read while next() waits.
#pragma once

#include "platform/glib/owned.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// One Update signal as received: the emitting object's path, the URI argument and the three
// properties read from its a{sv}. Each optional stays empty when its property is absent or has
// another type.
struct LauncherUpdate {
  std::string path;
  std::string app_uri;
  std::optional<int64_t> count;
  std::optional<bool> count_visible;
  std::optional<bool> urgent;
};

class LauncherListener {
 public:
  // The listener's own context is thread default while connecting and subscribing, so on_update is
  // dispatched only on context_, which only next() and the destructor iterate. A failed connection
  // leaves bus_ empty and error_ set; it does not throw.
  explicit LauncherListener(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    glib::Error error;
    bus_.reset(
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, glib::out(error)));
    if (bus_) {
      // Null sender and path match Update from any sender and any object.
      subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), nullptr, "com.canonical.Unity.LauncherEntry",
                                                         "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &LauncherListener::on_update, this, nullptr);
      // The subscription is on the bus once a round trip has passed.
      glib::Variant id(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    } else {
      error_ = glib::message(error);
    }
    g_main_context_pop_thread_default(context_);
  }

  ~LauncherListener() {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    bus_.reset();
    // Dispatches whatever is still pending on the context before dropping its reference, so queued
    // sources release their data first.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }

  LauncherListener(const LauncherListener&) = delete;
  LauncherListener& operator=(const LauncherListener&) = delete;

  const std::string& error() const { return error_; }

  // The next update after the ones taken before, waiting up to `timeout`.
  std::optional<LauncherUpdate> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // With a zero timeout the loop body never runs, and only an update already stored can be
    // returned.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (updates_.size() <= taken_ && std::chrono::steady_clock::now() < deadline) {
      // Dispatches what is ready without blocking; with nothing ready it sleeps 10 ms, so an
      // arriving update may be seen up to about 10 ms late.
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (updates_.size() <= taken_) return std::nullopt;
    return updates_[taken_++];
  }

 private:
  static void on_update(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<LauncherListener*>(data);
    // Updates of any other signature are dropped, so next() never returns them.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    LauncherUpdate update;
    update.path = path;
    const gchar* uri = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
    glib::Variant owned(properties);
    update.app_uri = uri;
    gint64 count = 0;
    gboolean flag = FALSE;
    // Only a 64-bit "x" count is read; a count sent as another integer type leaves count unset.
    if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
    if (g_variant_lookup(properties, "count-visible", "b", &flag)) update.count_visible = flag;
    if (g_variant_lookup(properties, "urgent", "b", &flag)) update.urgent = flag;
    self->updates_.push_back(std::move(update));
  }

  GMainContext* context_ = nullptr;
  glib::Object<GDBusConnection> bus_;
  guint subscription_ = 0;
  std::string error_;
  std::vector<LauncherUpdate> updates_;
  // Index of the next update next() returns; updates_ keeps every update and is never trimmed.
  size_t taken_ = 0;
};

}  // namespace qv::test
