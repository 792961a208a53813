// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast) for one capture session:
// the desktop's own dialog asks the user which screen or window to share, and the portal answers
// with the PipeWire node that carries its picture and a connection to the PipeWire daemon that
// reaches it. Every call's answer comes as the Response signal of the call's Request object.
#pragma once

#include "platform/desktop/capture/capture_service.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

using GMainContext = struct _GMainContext;
using GDBusConnection = struct _GDBusConnection;
using GVariant = struct _GVariant;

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

// What the portal granted: a connection to the PipeWire daemon (ours to close) and the node there.
struct ScreenCastGrant {
  int pipewire_fd = -1;
  uint32_t node_id = 0;
};

// One portal session, used on one thread. Its signals are delivered through `context`, which
// must be that thread's default main context; while it waits for an answer it iterates the
// context itself, and gives up when `stopped` says so (it is asked after each iteration).
class ScreenCastPortal {
 public:
  ScreenCastPortal(GMainContext* context, std::function<bool()> stopped);
  ~ScreenCastPortal();  // closes the portal's session if it is still open
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  // Creates the session, asks for one monitor or window (the user chooses in the desktop's
  // dialog) with the cursor drawn in when asked for and offered, starts it and opens the
  // PipeWire connection. The error is the start's rejection text.
  [[nodiscard]] Result<ScreenCastGrant> open(CursorCapture cursor);

  // Set when the portal ends the session itself (the user stopped sharing in the desktop's own
  // controls, or the shared window went away); `on_closed` runs then, on the context's thread.
  bool closed() const { return closed_; }
  void set_on_closed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

  // Ends the portal's session (Session.Close) unless the portal has ended it; a second call does nothing.
  void close();

 private:
  struct Answer {
    uint32_t code = 2;
    GVariant* results = nullptr;  // owned
  };
  [[nodiscard]] Result<GVariant*> request(const char* method, GVariant* parameters, const std::string& handle_token);
  std::string token();

  GMainContext* context_;
  std::function<bool()> stopped_;
  std::function<void()> on_closed_;
  GDBusConnection* bus_ = nullptr;
  unsigned response_subscription_ = 0;
  unsigned closed_subscription_ = 0;
  std::map<std::string, Answer> answers_;  // by Request object path
  std::string session_;
  bool closed_ = false;
  unsigned next_token_ = 0;
};

}  // namespace qv::desktop
