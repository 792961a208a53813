// The program's launcher: the user's desktop entry that docks match the program's windows to (and
// draw the launcher badge of platform/desktop/launcher on).
#pragma once

#include "platform/webshell/shell.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qv::components {

// What the launcher entry says.
struct LauncherEntry {
  std::string identifier;    // names the entry and its icon
  std::string name;          // the Name shown under the launcher
  std::string window_class;  // StartupWMClass: the class of the windows the entry stands for
  std::optional<webshell::RgbaImage> icon;
};

// The entry's text: an application named `name` that starts `executable` with no argument.
// `icon_path` empty: no Icon key.
std::string launcher_entry_text(const LauncherEntry& entry, const std::filesystem::path& executable,
                                const std::filesystem::path& icon_path);

// Writes the entry for the current user: the icon as a PNG under
// <data home>/icons/hicolor/<w>x<h>/apps/<identifier>.png, then
// <data home>/applications/<identifier>.desktop naming this executable and that icon. Files that
// already say the same are left untouched. Gives the entry's path.
[[nodiscard]] webshell::Result<std::filesystem::path> install_launcher_entry(const LauncherEntry& entry);

}  // namespace qv::components
