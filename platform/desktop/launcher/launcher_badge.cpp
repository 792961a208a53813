// The launcher badge's Update signals (see launcher_badge.h).
#include "platform/desktop/launcher/launcher_badge.h"

#include "platform/desktop/bus/session_bus.h"

namespace qv::desktop {

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

}  // namespace

std::string launcher_desktop_id(std::string_view identifier) { return std::string(identifier) + ".desktop"; }

LauncherBadge::LauncherBadge(std::string desktop_id) : app_uri_("application://" + desktop_id) {
  path_ = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri_.c_str()));
}

LauncherBadge::~LauncherBadge() {
  // Queued signals leave before the connection goes.
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

Result<> LauncherBadge::set_count(std::optional<uint32_t> count) {
  count_ = count.value_or(0);
  return send();
}

Result<> LauncherBadge::set_urgent(bool urgent) {
  urgent_ = urgent;
  return send();
}

Result<> LauncherBadge::send() {
  if (!opened_) {
    opened_ = true;
    auto bus = open_session_bus();
    if (bus) {
      bus_ = std::move(*bus);
    } else {
      no_bus_ = "no session bus for the launcher badge: " + bus.error();
    }
  }
  if (!bus_) return std::unexpected(no_bus_);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count_));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
  g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(urgent_));
  glib::Error error;
  if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kInterface, "Update",
                                     g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), glib::out(error)))
    return std::unexpected("cannot send the launcher badge: " + glib::message(error));
  return {};
}

}  // namespace qv::desktop
