// The X11 capture session as its handler sees it: how frames are offered and paced, on the test
// desktop (Xvfb + a window manager).
#include "platform/desktop/capture/capture_service.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qv::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the handler read: each frame's time and the colour at its centre (R, G, B).
struct Reads {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Clock::time_point, uint32_t>> frames;
  int offers = 0;

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
};

// A handler with a throttle like the program's (one frame per interval, stamped before the read)
// that is held up `lag` between the session's offer and its stamp on the first frame, as a thread
// preempted on a busy machine now and then is.
class LaggingHandler final : public FrameHandler {
 public:
  LaggingHandler(std::shared_ptr<Reads> reads, std::chrono::milliseconds lag) : reads_(std::move(reads)), lag_(lag) {}
  Result<> on_frame(CaptureFrame& frame, StopControl&) override {
    {
      std::lock_guard lock(reads_->mutex);
      ++reads_->offers;
    }
    if (std::exchange(first_, false)) std::this_thread::sleep_for(lag_);
    if (Clock::now() - stamp_ < kDefaultMinUpdateInterval) return {};
    stamp_ = Clock::now();
    auto mapped = frame.map();
    if (!mapped) return std::unexpected(mapped.error());
    const uint8_t* p = mapped->data + size_t(frame.height() / 2) * mapped->row_pitch + size_t(frame.width() / 2) * 4;
    std::lock_guard lock(reads_->mutex);
    reads_->frames.emplace_back(stamp_, uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    reads_->changed.notify_all();
    return {};
  }
  void on_closed() override {}

 private:
  std::shared_ptr<Reads> reads_;
  std::chrono::milliseconds lag_;
  Clock::time_point stamp_{};
  bool first_ = true;
};

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (DISPLAY is unset)";
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c_), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {0x204060};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 30, 30, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c_, window_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    std::this_thread::sleep_for(300ms);  // managed and framed by the window manager
  }
  void TearDown() override {
    sessions_.end_all();
    if (c_) xcb_disconnect(c_);
  }

  void paint(uint32_t rgb) {
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
    xcb_flush(c_);
  }

  Result<> start(std::unique_ptr<FrameHandler> handler) {
    CaptureRequest request;
    request.kind = CaptureItemKind::Window;
    request.handle = window_;
    request.cursor = CursorCapture::WithoutCursor;
    request.make_handler = [&handler] { return std::move(handler); };
    return sessions_.start(std::move(request));
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  CaptureSessions sessions_;
  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
};

// A change the handler's throttle turned away is not lost: the session offers it again, and the
// frames it offers keep the interval from one read to the next, however late the handler stamps.
TEST_F(X11Session, AChangeTheThrottleTurnedAwayIsOfferedAgain) {
  ASSERT_TRUE(start(std::make_unique<LaggingHandler>(reads_, 6ms)));
  ASSERT_TRUE(reads_->wait_for([&] { return !reads_->frames.empty(); })) << "no first frame";
  // One change right after the first read, and nothing more: only it can make a second frame.
  paint(0xC08010);
  ASSERT_TRUE(reads_->wait_for([&] { return reads_->frames.back().second == 0xC08010; }, 3s))
      << "the change never arrived; offers: " << reads_->offers;

  for (uint32_t rgb : {0x101010u, 0x202020u, 0x303030u, 0x404040u, 0x505050u, 0x606060u}) {
    paint(rgb);
    std::this_thread::sleep_for(12ms);
  }
  ASSERT_TRUE(reads_->wait_for([&] { return reads_->frames.back().second == 0x606060; }, 3s));
  std::lock_guard lock(reads_->mutex);
  for (size_t i = 1; i < reads_->frames.size(); ++i)
    EXPECT_GE(reads_->frames[i].first - reads_->frames[i - 1].first, kDefaultMinUpdateInterval) << "frame " << i;
}

}  // namespace
}  // namespace qv::desktop
