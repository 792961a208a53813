#include "platform/components/launcher_entry.h"

#include "platform/components/desktop_entry.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <utility>
#include <vector>

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Result;

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

[[nodiscard]] Result<std::vector<uint8_t>> png_of(const webshell::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("the launcher icon's pixels do not match its size"));
  glib::Bytes pixels(g_bytes_new(image.pixels.data(), image.pixels.size()));
  glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                           int(image.height), int(image.width) * 4));
  if (!pixbuf) return std::unexpected(std::string("cannot make the launcher icon"));
  glib::Chars<gchar> data;
  gsize size = 0;
  glib::Error error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), glib::out(data), &size, "png", glib::out(error), nullptr))
    return std::unexpected("cannot encode the launcher icon: " + glib::message(error));
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.get());
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

std::string launcher_desktop_id(std::string_view identifier) { return std::string(identifier) + ".desktop"; }

std::string launcher_entry_text(const LauncherEntry& entry, const fs::path& executable, const fs::path& icon_path) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n";
  text += "Name=" + escape_value(entry.name) + "\n";
  text += "Exec=" + exec_argument(executable.string()) + "\n";
  if (!icon_path.empty()) text += "Icon=" + escape_value(icon_path.string()) + "\n";
  text += "Terminal=false\n";
  text += "StartupWMClass=" + escape_value(entry.window_class) + "\n";
  return text;
}

Result<fs::path> install_launcher_entry(const LauncherEntry& entry) {
  auto data = data_home();
  if (!data) return std::unexpected(data.error());
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  fs::path icon_path;
  if (entry.icon) {
    auto png = png_of(*entry.icon);
    if (!png) return std::unexpected(png.error());
    const std::string size = std::to_string(entry.icon->width) + "x" + std::to_string(entry.icon->height);
    icon_path = *data / "icons" / "hicolor" / size / "apps" / (entry.identifier + ".png");
    auto written =
        write_file_atomically(icon_path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!written) return std::unexpected(written.error());
  }
  fs::path path = *data / "applications" / launcher_desktop_id(entry.identifier);
  if (auto written = write_file_atomically(path, launcher_entry_text(entry, *exe, icon_path)); !written)
    return std::unexpected(written.error());
  return path;
}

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
    // A connection of our own: the shared one ends the process when the bus goes away.
    glib::Error error;
    glib::Chars<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
    if (address) {
      bus_.reset(
          g_dbus_connection_new_for_address_sync(address.get(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, glib::out(error)));
    }
    if (!bus_) no_bus_ = "no session bus for the launcher badge: " + glib::message(error);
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

}  // namespace qv::components
