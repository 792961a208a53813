// The launcher entry and its icon, written for the current user (see launcher_entry.h).
#include "platform/components/launcher_entry.h"

#include "platform/components/desktop_entry.h"
#include "platform/desktop/files/user_folders.h"
#include "platform/desktop/icons/rgba.h"
#include "platform/desktop/icons/rgba_png.h"
#include "platform/desktop/launcher/launcher_badge.h"

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Result;

// The Icon line is written only when an icon path is given. Exec holds the executable alone, with
// no arguments, and the name and window class get the string-value escapes.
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

// The icon is written before the entry, so a failure there returns before any entry names it. On
// success the entry's path is returned.
Result<fs::path> install_launcher_entry(const LauncherEntry& entry) {
  auto data = desktop::data_home();
  if (!data) return std::unexpected(data.error());
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  fs::path icon_path;
  if (const auto& icon = entry.icon) {
    // The pixel count is checked against the stated size before the PNG is encoded.
    if (!desktop::rgba_fits(icon->pixels.size(), icon->width, icon->height))
      return std::unexpected(std::string("the launcher icon's pixels do not match its size"));
    auto png = desktop::png_from_rgba(icon->pixels, icon->width, icon->height);
    if (!png) return std::unexpected("cannot make the launcher icon: " + png.error());
    // The icon's folder is named by its dimensions: 256 x 256 pixels go to
    // icons/hicolor/256x256/apps/<identifier>.png.
    const std::string size = std::to_string(icon->width) + "x" + std::to_string(icon->height);
    icon_path = *data / "icons" / "hicolor" / size / "apps" / (entry.identifier + ".png");
    auto written =
        write_file_atomically(icon_path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!written) return std::unexpected(written.error());
  }
  fs::path path = *data / "applications" / desktop::launcher_desktop_id(entry.identifier);
  if (auto written = write_file_atomically(path, launcher_entry_text(entry, *exe, icon_path)); !written)
    return std::unexpected(written.error());
  return path;
}

}  // namespace qv::components
