// The portal's ScreenCast client (see screencast_portal.h): CreateSession, SelectSources, Start
// and OpenPipeWireRemote in turn, each answer awaited on the session's thread; the portal's own
// end of the session (Session.Closed) reported.
#include "platform/desktop/capture/screencast_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace qv::desktop {

namespace {

constexpr char kScreenCastInterface[] = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kWindowSource = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;

// A u property of the GetAll answer, or `fallback`.
uint32_t property(GVariant* properties, const char* name, uint32_t fallback) {
  uint32_t value = fallback;
  return g_variant_lookup(properties, name, "u", &value) ? value : fallback;
}

}  // namespace

ScreenCastPortal::ScreenCastPortal(std::function<bool()> stopped) : stopped_(std::move(stopped)) {}

ScreenCastPortal::~ScreenCastPortal() { session_.reset(); }

Result<glib::Variant> ScreenCastPortal::wait(std::optional<Result<portal::Response>>& answer) {
  // Given up on, the call's Request goes with the caller's frame, and is closed.
  while (!answer) {
    if (closed_) return std::unexpected(kScreenCastRefused);
    if (stopped_()) return std::unexpected(kScreenCastEnded);
    g_main_context_iteration(portal_->context(), TRUE);
  }
  if (!*answer) return std::unexpected(std::string(kScreenCastRefused) + " (" + answer->error() + ")");
  portal::Response& response = **answer;
  if (response.code == portal::kResponseGranted) return std::move(response.results);
  return std::unexpected(response.code == portal::kResponseCancelled ? kScreenCastCancelled : kScreenCastRefused);
}

Result<glib::Variant> ScreenCastPortal::request(const char* method,
                                                const std::function<GVariant*(GVariantBuilder* options)>& parameters) {
  std::optional<Result<portal::Response>> answer;
  auto pending = portal_->request(kScreenCastInterface, method, parameters,
                                  [&answer](Result<portal::Response> response) { answer = std::move(response); });
  return wait(answer);
}

Result<ScreenCastGrant> ScreenCastPortal::open(CursorCapture cursor) {
  auto opened = portal::Portal::open();
  if (!opened) return std::unexpected(kNoScreenCastPortal);
  portal_ = std::move(*opened);

  // Whether the portal has the interface at all, and what it offers.
  std::optional<Result<glib::Variant>> properties;
  portal_->properties(kScreenCastInterface, [&properties](Result<glib::Variant> p) { properties = std::move(p); });
  while (!properties) {
    if (stopped_()) return std::unexpected(kScreenCastEnded);
    g_main_context_iteration(portal_->context(), TRUE);
  }
  if (!*properties) return std::unexpected(kNoScreenCastPortal);
  GVariant* offered = properties->value().get();
  const uint32_t version = property(offered, "version", 0);
  const uint32_t offered_types = property(offered, "AvailableSourceTypes", kMonitorSource | kWindowSource);
  const uint32_t cursor_modes = property(offered, "AvailableCursorModes", 0);
  if (version == 0) return std::unexpected(kNoScreenCastPortal);
  // A monitor or a window, whichever the portal offers: the user picks in the desktop's dialog.
  const uint32_t types = offered_types & (kMonitorSource | kWindowSource);
  if (types == 0) return std::unexpected(kNoScreenCastPortal);

  {
    std::optional<Result<portal::Response>> answer;
    auto pending = portal_->create_session(
        kScreenCastInterface, nullptr, [&answer](Result<portal::Response> response) { answer = std::move(response); });
    auto results = wait(answer);
    if (!results) return std::unexpected(results.error());
    const std::string handle = portal::session_handle(results->get());
    if (handle.empty()) return std::unexpected(kScreenCastRefused);
    session_ = std::make_unique<portal::Session>(*portal_, handle, [this] {
      closed_ = true;
      if (on_closed_) on_closed_();
    });
  }

  {
    auto results = request("SelectSources", [&](GVariantBuilder* options) {
      g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(types));
      g_variant_builder_add(options, "{sv}", "multiple", g_variant_new_boolean(false));
      // The cursor drawn into the frames when the portal can; a portal that offers neither way
      // (older than the cursor modes) is not asked.
      if (cursor != CursorCapture::SystemDefault && (cursor_modes & (kCursorEmbedded | kCursorHidden))) {
        const bool embedded = cursor == CursorCapture::WithCursor && (cursor_modes & kCursorEmbedded);
        g_variant_builder_add(options, "{sv}", "cursor_mode",
                              g_variant_new_uint32(embedded ? kCursorEmbedded : kCursorHidden));
      }
      return g_variant_new("(oa{sv})", session_->path().c_str(), options);
    });
    if (!results) return std::unexpected(results.error());
  }

  ScreenCastGrant grant;
  {
    // No parent window: ours is an X window, which a Wayland portal cannot name.
    auto results = request("Start", [&](GVariantBuilder* options) {
      return g_variant_new("(osa{sv})", session_->path().c_str(), "", options);
    });
    if (!results) return std::unexpected(results.error());
    glib::Variant streams = glib::take(g_variant_lookup_value(results->get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0) return std::unexpected(kScreenCastRefused);
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &grant.node_id, nullptr);
  }

  // Answered at once, without a Request.
  GVariantBuilder remote;
  g_variant_builder_init(&remote, G_VARIANT_TYPE_VARDICT);
  glib::Object<GUnixFDList> fds;
  glib::Error error;
  glib::Variant reply = glib::take(g_dbus_connection_call_with_unix_fd_list_sync(
      portal_->bus(), portal::kBusName, portal::kObjectPath, kScreenCastInterface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_->path().c_str(), &remote), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, glib::out(fds), nullptr, glib::out(error)));
  if (error) g_dbus_error_strip_remote_error(error.get());
  if (!reply) return std::unexpected(kNoPipeWire + glib::message(error));
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  grant.pipewire_fd = fds ? g_unix_fd_list_get(fds.get(), index, glib::out(error)) : -1;
  if (grant.pipewire_fd < 0)
    return std::unexpected(kNoPipeWire + glib::message(error, "no connection was handed over"));
  return grant;
}

}  // namespace qv::desktop
