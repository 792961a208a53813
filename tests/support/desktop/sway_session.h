// sway as a test desktop: a headless sway of the test's own, with XWayland, whose X display the
// program under test runs on, as on a user's sway session.
#pragma once

#include "tests/support/desktop/desktop.h"

#include <string>

namespace qv::e2e {

class SwaySession {
 public:
  // Starts sway (headless, no input devices, software rendering, one 1280 x 1024 output, XWayland
  // at once) as the unprivileged user 65534 (sway refuses root) in a runtime folder of its own,
  // lets this user's programs on its XWayland display, and waits up to 20 s for that display.
  // Fails when sway or setpriv is missing or this process cannot change user.
  [[nodiscard]] static Result<SwaySession> start();
  SwaySession(SwaySession&&) noexcept;
  SwaySession& operator=(SwaySession&&) noexcept;
  ~SwaySession();

  // XWayland's display (":1", ...).
  const std::string& x_display() const { return display_; }
  // sway's window tree (swaymsg -t get_tree).
  [[nodiscard]] Result<Json> tree();
  // The title of the window sway has focused, and whether sway manages a window titled `title`.
  [[nodiscard]] Result<std::string> focused_title();
  [[nodiscard]] Result<bool> manages(std::string_view title);

 private:
  SwaySession(Process sway, std::string runtime, std::string display)
      : sway_(std::move(sway)), runtime_(std::move(runtime)), display_(std::move(display)) {}
  Process sway_;
  std::string runtime_;
  std::string display_;
};

}  // namespace qv::e2e
