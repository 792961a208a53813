// Desktop capture: the capture-source list, the start and stop of sessions, and the frame
// path that turns captured frames into "desktop-capture-frame" events.
#pragma once

#include "platform/codec/image.h"
#include "platform/desktop/capture/capture_service.h"
#include "platform/desktop/windows/enumeration.h"
#include "platform/webshell/shell.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::capture {

using webshell::Json;
using webshell::Result;
using webshell::ShellHandle;

// ---------------------------------------------------------------------------------------
// Sources

struct CaptureSource {
  std::string id;     // "monitor:<handle>" or "window:<handle>", the handle in signed decimal
  std::string title;  // "Экран W × H" for a monitor, the trimmed title for a window
  std::string kind;   // "monitor" or "window"
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const CaptureSource&) const = default;
};

// Lower-cased class names that are never listed.
extern const std::array<std::u16string_view, 9> excluded_window_classes;
// Fragments of a lower-cased title that keep a window out of the list.
extern const std::array<std::u16string_view, 12> excluded_title_fragments;

Json capture_source_to_json(const CaptureSource& source);
// The whole answer: a JSON array of the sources, in order.
std::string capture_sources_to_json_text(const std::vector<CaptureSource>& sources);

// The enumeration callbacks; both always return true, so the enumeration runs to its end.
bool add_monitor_source(const desktop::MonitorFacts& monitor, std::vector<CaptureSource>& list);
bool add_window_source(const desktop::WindowFacts& window, std::vector<CaptureSource>& list);

// Monitors first, then windows in the desktop's top-to-bottom order. Never fails.
std::vector<CaptureSource> desktop_capture_sources();

// ---------------------------------------------------------------------------------------
// Sessions

// The events a running session sends to every page.
inline constexpr std::string_view kCaptureFrameEvent = "desktop-capture-frame";
inline constexpr std::string_view kCaptureEndedEvent = "desktop-capture-ended";

// The program's frame pace: sessions ask the capture for it and the frame path throttles to it.
inline constexpr std::chrono::nanoseconds kCaptureFrameInterval = desktop::kDefaultMinUpdateInterval;

// The monotonic clock of the frame path's throttle.
using CaptureClock = std::chrono::steady_clock;

// The program's capture state, held by the shell beside its capture sessions: the generation
// counter and the clock the throttle reads (tests pass their own). The counter is 0 when the
// state is made and is advanced by every start (accepted or not) and every stop, on the main
// thread; a session whose number no longer equals it ends at its next frame.
class CaptureState {
 public:
  using Now = CaptureClock::time_point (*)();
  explicit CaptureState(Now now = CaptureClock::now) : now_(now) {}

  // One atomic fetch-and-add; gives the value after it.
  uint64_t advance() { return generation_.fetch_add(1) + 1; }
  uint64_t generation() const { return generation_.load(); }
  CaptureClock::time_point now() const { return now_(); }

 private:
  std::atomic<uint64_t> generation_{0};
  const Now now_;
};

// The shell's capture state, made with the steady clock on first use (main thread).
std::shared_ptr<CaptureState> capture_state(const ShellHandle& shell);

struct CaptureStartData {
  ShellHandle shell{nullptr};
  uint64_t generation = 0;
  std::shared_ptr<const CaptureState> state;  // the state whose counter `generation` came from
};

struct CaptureItem {
  desktop::CaptureItemKind kind = desktop::CaptureItemKind::Window;
  int64_t handle = 0;
  bool operator==(const CaptureItem&) const = default;
};

// The item a capture-source id names. Errors: "unknown capture source", "invalid window id",
// "invalid monitor id".
[[nodiscard]] Result<CaptureItem> parse_capture_source_id(std::string_view source_id);

// Supersedes the running session, then starts one for `source_id`; returns once it runs or
// with the reason it could not start. Blocks the calling (main) thread meanwhile. The session's
// thread belongs to the shell's state (desktop::CaptureSessions): the shell's teardown ends it.
[[nodiscard]] Result<> desktop_capture_start(const ShellHandle& shell, std::string_view source_id);
// The same without holding the caller: `done` gets the outcome once the capture runs or could
// not start, on the session's thread (at once, on the caller's, for a bad id). A monitor in a
// Wayland session waits for the user's choice in the desktop's dialog, for as long as that takes.
void desktop_capture_start_async(const ShellHandle& shell, std::string_view source_id,
                                 std::function<void(Result<>)> done);

// ---------------------------------------------------------------------------------------
// Frame path

struct CaptureHandler {
  ShellHandle shell{nullptr};
  std::shared_ptr<const CaptureState> state;
  std::vector<uint8_t> scratch;
  codec::PixelBuffer fitted;  // the resampled picture, kept from frame to frame; only grows
  size_t last_text_size = 0;  // the last frame's base64 length: room for the next is made at once
  std::chrono::steady_clock::time_point last_accepted;
  uint64_t generation = 0;
};

CaptureHandler create_capture_handler(CaptureStartData start_data);
// True once a later start or a stop has advanced the counter past the handler's session.
bool capture_superseded(const CaptureHandler& handler);
[[nodiscard]] Result<> handle_capture_frame(CaptureHandler& handler, desktop::CaptureFrame& frame,
                                            desktop::StopControl& stop);
[[nodiscard]] Result<> handle_capture_closed(CaptureHandler& handler);

}  // namespace qv::capture
