// What the capture sessions' owner and the two ways of capturing share inside this folder: the
// record of a running session, and a session as its thread drives it. Over X11 a session reads
// the X server (x11_session.cpp); a monitor in a Wayland session comes through the desktop
// portal's screen cast and PipeWire (screencast_session.cpp).
#pragma once

#include "platform/desktop/capture/capture_service.h"
#include "platform/thread/named_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace qv::desktop {

// What an owner and one session's thread share: the owner's stop, seen by the session's loop at
// once (`stop_fd` becomes readable), and the thread's end.
struct CaptureSessions::Running {
  Running() : stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Running() {
    if (stop_fd >= 0) ::close(stop_fd);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  void stop() {
    stop_requested = true;
    const uint64_t one = 1;
    (void)!::write(stop_fd, &one, sizeof one);
  }

  const int stop_fd;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> ended{false};
  platform::NamedThread thread;
};

// One session on its thread: `start` once, and `run` only when it succeeded.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // Everything up to a running capture; the error is the start's rejection text.
  [[nodiscard]] virtual Result<> start() = 0;
  // Frames until the handler stops or fails, the item closes or the owner stops the session.
  virtual void run() = 0;
};

using RunningHandle = std::shared_ptr<CaptureSessions::Running>;

std::unique_ptr<CaptureSession> make_x11_session(CaptureRequest request, RunningHandle running);
std::unique_ptr<CaptureSession> make_screencast_session(CaptureRequest request, RunningHandle running);

// The texts of a failure inside the capture machinery.
inline std::string api_error(const std::string& what) { return "Graphics capture error: Windows API error: " + what; }

}  // namespace qv::desktop
