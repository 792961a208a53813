// The capture sessions' owner: one thread per session, started and ended here; the session
// itself is an X11 one or a desktop portal's screen cast (capture_session.h).
#include "platform/desktop/capture/capture_service.h"

#include "platform/desktop/capture/capture_session.h"
#include "platform/desktop/portal/desktop_portal.h"
#include "platform/thread/named_thread.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qv::desktop {

namespace {

constexpr size_t kStackSize = 2 * 1024 * 1024;
constexpr std::string_view kThreadName = "qv-capture";

struct StartReport {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Result<> result;

  void report(Result<> r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    done = true;
    cv.notify_all();
  }
};

struct ThreadStart {
  CaptureRequest request;
  CaptureSessions::StartDone done;
  std::shared_ptr<CaptureSessions::Running> running;
};

void session_main(std::unique_ptr<ThreadStart> start) {
  auto done = std::move(start->done);
  auto running = start->running;
  bool told = false;
  try {
    // A Wayland compositor shows XWayland's root window nothing of its desktop: monitors are
    // captured through the desktop portal there. X windows are still read from the X server.
    const bool portal = start->request.kind == CaptureItemKind::Monitor && portal::is_wayland_session();
    std::unique_ptr<CaptureSession> session = portal ? make_screencast_session(std::move(start->request), running)
                                                     : make_x11_session(std::move(start->request), running);
    start.reset();
    Result<> started = session->start();
    const bool ok = started.has_value();
    told = true;
    done(std::move(started));
    if (ok) session->run();
  } catch (...) {
    if (!told) {
      done(std::unexpected("Failed to join thread"));
    } else {
      std::fputs("capture session thread failed\n", stderr);
    }
  }
  running->ended = true;
}

}  // namespace

CaptureSessions::~CaptureSessions() { end_all(); }

void CaptureSessions::end_all() {
  std::vector<std::shared_ptr<Running>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (const auto& session : sessions) session->stop();
  for (const auto& session : sessions) {
    // A session's thread that let go of its owner's last reference is at its very end.
    if (session->thread.is_current()) {
      session->thread.detach();
    } else {
      session->thread.join();
    }
  }
}

std::shared_ptr<CaptureSessions::Running> CaptureSessions::launch(CaptureRequest request, StartDone done) {
  auto running = std::make_shared<Running>();
  if (running->stop_fd < 0) {
    done(std::unexpected(api_error(std::strerror(errno))));
    return nullptr;
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(request), std::move(done), running});
  // Held while the thread starts, so the session is listed with its thread before anyone (end_all)
  // can look for it: a start still waiting for the user can be ended like a running capture.
  std::lock_guard lock(mutex_);
  // Sessions that have ended since are joined here, so the list holds only live ones.
  std::erase_if(sessions_, [](const std::shared_ptr<Running>& session) {
    if (!session->ended) return false;
    session->thread.join();
    return true;
  });
  // A frame late on a busy machine is a frame lost: the session asks for short time slices.
  auto thread = platform::start_named_thread(
      kThreadName, kStackSize, [start = std::move(start)]() mutable { session_main(std::move(start)); },
      platform::Scheduling::Prompt);
  if (!thread) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", thread.error().c_str());
    // Other threads run: the process ends without static destructors, as every fatal path does.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  running->thread = *std::move(thread);
  sessions_.push_back(running);
  return running;
}

void CaptureSessions::start_async(CaptureRequest request, StartDone done) {
  (void)launch(std::move(request), std::move(done));
}

Result<> CaptureSessions::start(CaptureRequest request) {
  auto report = std::make_shared<StartReport>();
  auto running = launch(std::move(request), [report](Result<> r) { report->report(std::move(r)); });
  {
    std::unique_lock lock(report->mutex);
    report->cv.wait(lock, [&] { return report->done; });
  }
  if (!report->result && running) {
    // A session that failed to start leaves no thread behind (unless end_all took it already).
    std::unique_lock lock(mutex_);
    if (std::erase(sessions_, running) != 0) {
      lock.unlock();
      running->thread.join();
    }
  }
  return report->result;
}

}  // namespace qv::desktop
