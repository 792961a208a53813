// The program's launcher: the user's desktop entry that docks match the program's windows to, and
// the badge such docks draw on it, sent as com.canonical.Unity.LauncherEntry Update signals.
#pragma once

#include "platform/glib/owned.h"
#include "platform/webshell/shell.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::components {

// "<identifier>.desktop": the entry's file name, and the desktop id that docks know it by.
std::string launcher_desktop_id(std::string_view identifier);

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

// The launcher badge of one desktop entry: every change sends the whole state (count,
// count-visible, urgent) as an Update signal on a session-bus connection of its own, opened at
// the first change. Without a session bus each change fails with the reason, and nothing else
// happens. Main thread only.
class LauncherBadge {
 public:
  explicit LauncherBadge(std::string desktop_id);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // The number on the launcher, none (or 0) to take it away.
  [[nodiscard]] webshell::Result<> set_count(std::optional<uint32_t> count);
  // Whether the launcher asks for the user's attention.
  [[nodiscard]] webshell::Result<> set_urgent(bool urgent);
  bool urgent() const { return urgent_; }

  // "application://<desktop id>", as the signal names the entry.
  const std::string& app_uri() const { return app_uri_; }
  // The signal's object path: the protocol leaves it open; this one is fixed for the entry.
  const std::string& object_path() const { return path_; }

 private:
  [[nodiscard]] webshell::Result<> send();

  std::string app_uri_;
  std::string path_;
  uint32_t count_ = 0;
  bool urgent_ = false;
  bool opened_ = false;  // the bus was asked for (once: a missing bus is not asked for again)
  std::string no_bus_;   // why there is no connection
  glib::Object<GDBusConnection> bus_;
};

}  // namespace qv::components
