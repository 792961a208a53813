// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast) for one capture session:
// the desktop's own dialog asks the user which screen or window to share, and the portal answers
// with the PipeWire node that carries its picture and a connection to the PipeWire daemon that
// reaches it. Every call's answer comes as the Response signal of the call's Request object.
#pragma once

#include "platform/desktop/capture/capture_service.h"
#include "platform/desktop/portal/desktop_portal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::desktop {

// The rejections of a start that the portal (or its absence) causes.
inline constexpr const char* kNoScreenCastPortal =
    "Graphics capture error: Screen capture in a Wayland session needs the desktop portal's screen cast "
    "(org.freedesktop.portal.ScreenCast), which this session does not offer.";
inline constexpr const char* kScreenCastCancelled =
    "Graphics capture error: The screen capture was cancelled in the desktop's dialog.";
inline constexpr const char* kScreenCastRefused =
    "Graphics capture error: The desktop portal refused the screen capture.";
inline constexpr const char* kNoPipeWire =
    "Graphics capture error: Screen capture in a Wayland session needs PipeWire: ";
// A stop, a newer start or the program's end came while the start still waited (for the user in
// the desktop's dialog, or for the stream).
inline constexpr const char* kScreenCastEnded =
    "Graphics capture error: The screen capture was stopped before it started.";

// What the portal granted: a connection to the PipeWire daemon (ours to close) and the node there.
struct ScreenCastGrant {
  int pipewire_fd = -1;
  uint32_t node_id = 0;
};

// One portal session, used on one thread, whose default main context delivers the portal's
// answers; while it waits for one it iterates that context itself, and gives up when `stopped`
// says so (it is asked after each iteration).
class ScreenCastPortal {
 public:
  explicit ScreenCastPortal(std::function<bool()> stopped);
  ~ScreenCastPortal();  // closes the portal's session if it is still open
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  // Creates the session, asks for one monitor or window (the user chooses in the desktop's
  // dialog) with the cursor drawn in when asked for and offered, starts it and opens the
  // PipeWire connection. The error is the start's rejection text; a call given up on is closed
  // (Request.Close: the desktop's dialog goes away), and so is the session.
  [[nodiscard]] Result<ScreenCastGrant> open(CursorCapture cursor);

  // Set when the portal ends the session itself (the user stopped sharing in the desktop's own
  // controls, or the shared window went away); `on_closed` runs then, on the context's thread.
  bool closed() const { return closed_; }
  void set_on_closed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

 private:
  // Waits for the Response of `method`: its results, or the start's rejection text.
  [[nodiscard]] Result<glib::Variant> request(const char* method,
                                              const std::function<GVariant*(GVariantBuilder* options)>& parameters);
  // Iterates the context until `answer` is there; the caller holds its Request meanwhile.
  [[nodiscard]] Result<glib::Variant> wait(std::optional<Result<portal::Response>>& answer);

  std::function<bool()> stopped_;
  std::function<void()> on_closed_;
  std::unique_ptr<portal::Portal> portal_;
  std::unique_ptr<portal::Session> session_;  // goes before the portal it closes through
  bool closed_ = false;
};

}  // namespace qv::desktop
