// The portal's ScreenCast client over GDBus (see screencast_portal.h): CreateSession,
// SelectSources, Start and OpenPipeWireRemote in turn, each Request's Response awaited on the
// session's thread; the portal's own end of the session (Session.Closed) reported.
#include "platform/desktop/capture/screencast_portal.h"

#include "platform/desktop/portal/desktop_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace qv::desktop {

namespace {

constexpr char kScreenCastInterface[] = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kWindowSource = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kResponseCancelled = 1;

std::string take_message(GError* error) {
  if (error) g_dbus_error_strip_remote_error(error);
  std::string text = error ? error->message : "no answer";
  if (error) g_error_free(error);
  return text;
}

// A u property of the GetAll answer, or `fallback`.
uint32_t property(GVariant* properties, const char* name, uint32_t fallback) {
  uint32_t value = fallback;
  return g_variant_lookup(properties, name, "u", &value) ? value : fallback;
}

}  // namespace

ScreenCastPortal::ScreenCastPortal(GMainContext* context, std::function<bool()> stopped)
    : context_(context), stopped_(std::move(stopped)) {}

ScreenCastPortal::~ScreenCastPortal() {
  close();
  for (auto& [path, answer] : answers_)
    if (answer.results) g_variant_unref(answer.results);
  if (!bus_) return;
  if (response_subscription_) g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
  if (closed_subscription_) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

std::string ScreenCastPortal::token() { return "quorvella" + std::to_string(++next_token_); }

void ScreenCastPortal::close() {
  if (session_.empty() || closed_) return;
  closed_ = true;
  // Not waited for: the portal ends the session when the call arrives, and a portal that does
  // not answer must not hold up the session's end.
  g_dbus_connection_call(bus_, portal::kBusName, session_.c_str(), portal::kSessionInterface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

Result<GVariant*> ScreenCastPortal::request(const char* method, GVariant* parameters, const std::string& handle_token) {
  // The Request's path follows from our token, and the Response subscription (made before the
  // first call) sees every Response of ours: none can be missed. An older portal may name
  // another path in its reply; its answer is taken there as well.
  const std::string expected = portal::object_path(bus_, handle_token);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, portal::kBusName, portal::kObjectPath, kScreenCastInterface, method, parameters,
                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return std::unexpected(std::string(kScreenCastRefused) + " (" + take_message(error) + ")");
  const char* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  const std::string returned = handle;
  g_variant_unref(reply);
  for (;;) {
    for (const std::string& path : {expected, returned}) {
      auto it = answers_.find(path);
      if (it == answers_.end()) continue;
      Answer answer = it->second;
      answers_.erase(it);
      if (answer.code == 0) return answer.results;
      if (answer.results) g_variant_unref(answer.results);
      return std::unexpected(answer.code == kResponseCancelled ? kScreenCastCancelled : kScreenCastRefused);
    }
    if (closed_) return std::unexpected(kScreenCastRefused);
    if (stopped_()) return std::unexpected(std::string(kScreenCastRefused) + " (the capture was ended meanwhile)");
    g_main_context_iteration(context_, TRUE);
  }
}

Result<ScreenCastGrant> ScreenCastPortal::open(CursorCapture cursor) {
  bus_ = portal::open_session_bus();
  if (!bus_) return std::unexpected(kNoScreenCastPortal);

  // Whether the portal has the interface at all, and what it offers.
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, portal::kBusName, portal::kObjectPath, "org.freedesktop.DBus.Properties",
                                  "GetAll", g_variant_new("(s)", kScreenCastInterface), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return std::unexpected(kNoScreenCastPortal);
  }
  GVariant* properties = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  const uint32_t version = property(properties, "version", 0);
  const uint32_t offered_types = property(properties, "AvailableSourceTypes", kMonitorSource | kWindowSource);
  const uint32_t cursor_modes = property(properties, "AvailableCursorModes", 0);
  g_variant_unref(properties);
  if (version == 0) return std::unexpected(kNoScreenCastPortal);
  // A monitor or a window, whichever the portal offers: the user picks in the desktop's dialog.
  const uint32_t types = offered_types & (kMonitorSource | kWindowSource);
  if (types == 0) return std::unexpected(kNoScreenCastPortal);

  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kBusName, portal::kRequestInterface, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto& self = *static_cast<ScreenCastPortal*>(data);
        Answer answer;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
          g_variant_get(parameters, "(u@a{sv})", &answer.code, &answer.results);
        auto [it, fresh] = self.answers_.emplace(path, answer);
        if (!fresh && answer.results) g_variant_unref(answer.results);  // a second answer: the first stands
      },
      this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kBusName, portal::kSessionInterface, "Closed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*, gpointer data) {
        auto& self = *static_cast<ScreenCastPortal*>(data);
        if (self.session_.empty() || self.session_ != path || self.closed_) return;
        self.closed_ = true;
        if (self.on_closed_) self.on_closed_();
      },
      this, nullptr);

  auto options = [](const std::string& handle_token) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    return builder;
  };

  {
    const std::string handle_token = token();
    GVariantBuilder create = options(handle_token);
    g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string(token().c_str()));
    auto results = request("CreateSession", g_variant_new("(a{sv})", &create), handle_token);
    if (!results) return std::unexpected(results.error());
    const char* handle = nullptr;
    if (g_variant_lookup(*results, "session_handle", "&s", &handle) ||
        g_variant_lookup(*results, "session_handle", "&o", &handle))
      session_ = handle;
    g_variant_unref(*results);
    if (session_.empty()) return std::unexpected(kScreenCastRefused);
  }

  {
    const std::string handle_token = token();
    GVariantBuilder select = options(handle_token);
    g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(types));
    g_variant_builder_add(&select, "{sv}", "multiple", g_variant_new_boolean(false));
    // The cursor drawn into the frames when the portal can; a portal that offers neither way
    // (older than the cursor modes) is not asked.
    if (cursor != CursorCapture::SystemDefault && (cursor_modes & (kCursorEmbedded | kCursorHidden))) {
      const bool embedded = cursor == CursorCapture::WithCursor && (cursor_modes & kCursorEmbedded);
      g_variant_builder_add(&select, "{sv}", "cursor_mode",
                            g_variant_new_uint32(embedded ? kCursorEmbedded : kCursorHidden));
    }
    auto results = request("SelectSources", g_variant_new("(oa{sv})", session_.c_str(), &select), handle_token);
    if (!results) return std::unexpected(results.error());
    g_variant_unref(*results);
  }

  ScreenCastGrant grant;
  {
    const std::string handle_token = token();
    GVariantBuilder start = options(handle_token);
    // No parent window: ours is an X window, which a Wayland portal cannot name.
    auto results = request("Start", g_variant_new("(osa{sv})", session_.c_str(), "", &start), handle_token);
    if (!results) return std::unexpected(results.error());
    GVariant* streams = g_variant_lookup_value(*results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    g_variant_unref(*results);
    const bool any = streams && g_variant_n_children(streams) > 0;
    if (any) g_variant_get_child(streams, 0, "(u@a{sv})", &grant.node_id, nullptr);
    if (streams) g_variant_unref(streams);
    if (!any) return std::unexpected(kScreenCastRefused);
  }

  GVariantBuilder remote;
  g_variant_builder_init(&remote, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, portal::kBusName, portal::kObjectPath, kScreenCastInterface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_.c_str(), &remote), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &fds, nullptr, &error);
  if (!reply) return std::unexpected(kNoPipeWire + take_message(error));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  grant.pipewire_fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds) g_object_unref(fds);
  if (grant.pipewire_fd < 0) return std::unexpected(kNoPipeWire + take_message(error));
  return grant;
}

}  // namespace qv::desktop
