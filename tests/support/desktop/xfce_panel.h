// A real tray host for the tests: xfce4-panel with its status tray plugin alone (the
// StatusNotifierWatcher and host of its session bus, and an XEmbed tray), on an X display and a
// session bus of its own. Xfconf, which the panel reads its settings from, is started by that bus
// on demand with a configuration of the test's (one panel along the top of the screen).
//
// The panel gets a display of its own because its tray takes the XEmbed tray selection from the
// test desktop's window manager, which never takes it back: the other tests' XEmbed icons would
// find no tray after it.
#pragma once

#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/session_bus.h"

#include <optional>
#include <string>

namespace qv::e2e {

class XfcePanel {
 public:
  // Starts Xvfb, the session bus and the panel (files under scratch_dir(name)), and waits until
  // the panel's watcher says a host is registered.
  [[nodiscard]] static Result<XfcePanel> start(std::string_view name);
  XfcePanel(XfcePanel&&) noexcept = default;
  XfcePanel& operator=(XfcePanel&&) noexcept = default;
  ~XfcePanel();

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_->address(); }
  const std::string& scratch() const { return scratch_; }
  // The panel's height in pixels (it spans the top of the screen).
  static constexpr int kHeight = 32;

 private:
  XfcePanel() = default;
  std::optional<Process> xvfb_;
  std::optional<SessionBus> bus_;
  std::optional<Process> panel_;
  std::string display_;
  std::string scratch_;
};

}  // namespace qv::e2e
