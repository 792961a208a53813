// Capture sessions: one thread per session, frames as B,G,R,A bytes handed to the program's frame
// routines on that thread. Over X11 a session has its own X connection and reads a window's
// composited pixmap or a monitor's area of the root window through shared memory. A monitor in a
// Wayland session goes through the desktop portal's screen cast instead (the user picks a screen
// or a window in the desktop's dialog) and its frames come from PipeWire.
#pragma once

#include "platform/desktop/win_types.h"
#include "platform/result/result.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qv::desktop {

// The shortest time between two delivered frames unless a request asks otherwise (~30 a second).
inline constexpr std::chrono::nanoseconds kDefaultMinUpdateInterval{33'000'000};

using qv::Result;

enum class CaptureItemKind { Window, Monitor };
enum class CursorCapture { SystemDefault, WithCursor, WithoutCursor };
enum class CaptureBorder { SystemDefault, WithBorder, WithoutBorder };
enum class SecondaryWindows { SystemDefault, Include, Exclude };
enum class DirtyRegionMode { SystemDefault, ReportOnly, ReportAndRender };

// Frame pixels as the session hands them over: `size` bytes at `data`, rows `row_pitch` apart.
// The fourth byte of an X item of depth 24 is undefined (nothing downstream reads alpha).
struct MappedFrame {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t row_pitch = 0;
};

// One frame. Its pixels are read from the server only when `map` is called, so a frame that
// is dropped costs nothing; the mapping stays valid until the frame is released.
class CaptureFrame {
 public:
  virtual ~CaptureFrame() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual uint32_t pixel_format() const = 0;  // a DXGI_FORMAT value: win::DXGI_FORMAT_B8G8R8A8_UNORM here
  [[nodiscard]] virtual Result<MappedFrame> map() = 0;
};

// Raised by a frame routine: the session ends once the routine has returned.
class StopControl {
 public:
  void request_stop() { requested_ = true; }
  bool stop_requested() const { return requested_; }

 private:
  bool requested_ = false;
};

// The routines a session calls on its own thread, one at a time.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // A failure ends the session; no further frame is passed.
  [[nodiscard]] virtual Result<> on_frame(CaptureFrame& frame, StopControl& stop) = 0;
  // The captured item went away; the session ends after this.
  virtual void on_closed() = 0;
  // True once the program wants no more frames of this session. A portal's session, which the
  // desktop shows as sharing the screen until it ends, asks this now and then (on its own
  // thread) and ends without waiting for a frame; no routine is called then.
  virtual bool superseded() const { return false; }
};

// Called once on the session's thread, before the item is looked up.
using FrameHandlerFactory = std::function<std::unique_ptr<FrameHandler>()>;

struct CaptureRequest {
  CaptureItemKind kind = CaptureItemKind::Window;
  int64_t handle = 0;  // an X window id, or a monitor handle of the enumeration (unused by the portal)
  CursorCapture cursor = CursorCapture::WithCursor;
  CaptureBorder border = CaptureBorder::WithoutBorder;
  SecondaryWindows secondary_windows = SecondaryWindows::Include;
  int64_t min_update_interval_ns = kDefaultMinUpdateInterval.count();  // 0: no limit
  DirtyRegionMode dirty_region_mode = DirtyRegionMode::SystemDefault;
  uint32_t pixel_format = win::DXGI_FORMAT_B8G8R8A8_UNORM;
  FrameHandlerFactory make_handler;
};

// The sessions one owner started, each on a thread of its own. A session runs on by itself
// until its frame routine stops it or its item closes; its owner cannot end it early, except
// all at once. Who ends the threads: the owner's destruction (or `end_all`) stops every
// session still running and joins its thread, so none outlives its owner. The program keeps
// one of these as the state of its shell: the shell's teardown ends the sessions.
class CaptureSessions {
 public:
  CaptureSessions() = default;
  ~CaptureSessions();
  CaptureSessions(const CaptureSessions&) = delete;
  CaptureSessions& operator=(const CaptureSessions&) = delete;

  using StartDone = std::function<void(Result<>)>;
  // Starts a session on a thread of its own (2 MiB stack) and returns at once; `done` gets the
  // outcome on the session's thread once the capture runs, or the reason it could not start (that
  // thread then ends by itself). A start may wait long, for the user in the desktop's dialog:
  // its caller is not held meanwhile. `end_all` ends a start still waiting (`done` gets an error).
  void start_async(CaptureRequest request, StartDone done);
  // The same, returning once the capture runs or with the reason it could not start (a failed
  // start leaves no thread behind).
  [[nodiscard]] Result<> start(CaptureRequest request);
  // Stops every running session (no routine is called for it any more) and waits for its thread.
  void end_all();

  struct Running;

 private:
  std::shared_ptr<Running> launch(CaptureRequest request, StartDone done);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Running>> sessions_;
};

}  // namespace qv::desktop
