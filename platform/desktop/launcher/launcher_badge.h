// The badge that docks draw on the program's launcher (its desktop entry): the unread count and the
// attention request, sent as com.canonical.Unity.LauncherEntry Update signals.
#pragma once

#include "platform/glib/owned.h"
#include "platform/result/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::desktop {

// "<identifier>.desktop": the launcher entry's file name, and the desktop id that docks know it by.
std::string launcher_desktop_id(std::string_view identifier);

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
  [[nodiscard]] Result<> set_count(std::optional<uint32_t> count);
  // Whether the launcher asks for the user's attention.
  [[nodiscard]] Result<> set_urgent(bool urgent);
  bool urgent() const { return urgent_; }

  // "application://<desktop id>", as the signal names the entry.
  const std::string& app_uri() const { return app_uri_; }
  // The signal's object path: the protocol leaves it open; this one is fixed for the entry.
  const std::string& object_path() const { return path_; }

 private:
  [[nodiscard]] Result<> send();

  std::string app_uri_;
  std::string path_;
  uint32_t count_ = 0;
  bool urgent_ = false;
  bool opened_ = false;  // the bus was asked for (once: a missing bus is not asked for again)
  std::string no_bus_;   // why there is no connection
  glib::Object<GDBusConnection> bus_;
};

}  // namespace qv::desktop
