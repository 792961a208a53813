// The capture sessions' pacing against the program's own frame throttle, on a fake clock: frames
// are offered as a session offers them, and the handler is the program's frame path.
#include "platform/desktop/capture/frame_pacer.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/capture/capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qv::capture {
namespace {

using namespace std::chrono_literals;
using desktop::FramePacer;
using Time = CaptureClock::time_point;

Time fake_now;
Time read_fake_clock() { return fake_now; }

// An 8 x 8 picture of the `version`-th change; reading it tells the pacer and takes `work`.
class PacedFrame final : public desktop::CaptureFrame {
 public:
  PacedFrame(FramePacer& pacer, int version, std::vector<int>& reads, std::chrono::nanoseconds work)
      : pacer_(pacer), version_(version), reads_(reads), work_(work) {}
  uint32_t width() const override { return 8; }
  uint32_t height() const override { return 8; }
  uint32_t pixel_format() const override { return win::DXGI_FORMAT_B8G8R8A8_UNORM; }
  desktop::Result<desktop::MappedFrame> map() override {
    pacer_.read(fake_now);
    reads_.push_back(version_);
    fake_now += work_;
    return desktop::MappedFrame{pixels_.data(), pixels_.size(), 32};
  }

 private:
  FramePacer& pacer_;
  int version_;
  std::vector<int>& reads_;
  std::chrono::nanoseconds work_;
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(8 * 8 * 4, 0x80);
};

class FramePacing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shell_.start()); }

  struct Outcome {
    std::vector<int> reads;  // the change each read frame showed
    int offers = 0;
  };

  // A session whose item changes at `changes` (after the start; the first is the first picture).
  // A change makes a frame pending, a pending frame is offered when the pacer lets it, and one
  // let go unread stays pending. The handler's thread is held up `lags` (in turn, one per offer)
  // between the offer and its throttle's stamp, as on a busy machine.
  Outcome run(std::chrono::nanoseconds interval, const std::vector<std::chrono::milliseconds>& changes,
              const std::vector<std::chrono::milliseconds>& lags) {
    const Time start = Time(1000s);
    constexpr Time kNever = Time::max();
    fake_now = start;
    CaptureHandler handler = create_capture_handler({shell_.shell(), state_->generation(), state_});
    FramePacer pacer(interval, fake_now);
    Outcome outcome;
    size_t next_change = 0;
    int version = -1;
    bool pending = false;
    // Bounded: a retry that came at once would offer for ever.
    while (outcome.offers < 200) {
      const Time change_at = next_change < changes.size() ? start + changes[next_change] : kNever;
      const Time offer_at = pending ? std::max(fake_now, pacer.next()) : kNever;
      if (change_at == kNever && offer_at == kNever) break;
      if (change_at <= offer_at) {
        fake_now = std::max(fake_now, change_at);
        version = int(next_change++);
        pending = true;
        continue;
      }
      fake_now = offer_at;
      EXPECT_TRUE(pacer.due(fake_now));
      fake_now += lags[size_t(outcome.offers++) % lags.size()];
      PacedFrame frame(pacer, version, outcome.reads, 4ms);
      desktop::StopControl stop;
      EXPECT_TRUE(handle_capture_frame(handler, frame, stop));
      EXPECT_FALSE(stop.stop_requested());
      if (pacer.offered(fake_now)) pending = false;
    }
    return outcome;
  }

  webshell::headless::TestShell shell_;
  std::shared_ptr<CaptureState> state_ = std::make_shared<CaptureState>(read_fake_clock);
};

// Paced at the throttle's own interval, no frame is turned away, however unevenly the handler is
// held up before its stamp: the next frame is timed from the read, which the stamp precedes.
// Paced faster (or not at all), the throttle turns frames away, and those are offered again
// until they pass. Either way the last change reaches the page.
TEST_F(FramePacing, TheLastChangeAlwaysArrives) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds interval;
    bool none_turned_away;
  };
  const Case cases[] = {
      {"at the throttle's interval", kCaptureFrameInterval, true},
      {"faster than the throttle", 10ms, false},
      {"no interval", 0ns, false},
      {"a negative interval, as none", -5ms, false},
  };
  // Changes just inside the interval after a read, in bursts, and one long after.
  const std::vector<std::chrono::milliseconds> changes = {0ms, 1ms, 20ms, 34ms, 40ms, 41ms, 75ms, 200ms, 201ms};
  // The handler held up long before its first stamp, then not at all, then a little.
  const std::vector<std::chrono::milliseconds> lags = {7ms, 0ms, 0ms, 3ms, 0ms};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.interval, changes, lags);
    ASSERT_FALSE(outcome.reads.empty());
    EXPECT_EQ(outcome.reads.back(), int(changes.size()) - 1) << "the last change never reached the page";
    EXPECT_LT(outcome.offers, 200) << "offered again without pause";
    if (c.none_turned_away) {
      EXPECT_EQ(outcome.offers, int(outcome.reads.size()));
    } else {
      EXPECT_GT(outcome.offers, int(outcome.reads.size())) << "the throttle should have turned some away";
    }
  }
}

// A handler that reads a frame twice (the screen-cast frame tells each read) starts the
// interval at its first read.
TEST(FramePacer, TheFirstReadOfAFrameTimesTheNext) {
  const auto t = CaptureClock::time_point(5s);
  FramePacer pacer(10ms, t);
  EXPECT_TRUE(pacer.due(t));
  pacer.read(t + 1ms);
  pacer.read(t + 4ms);
  EXPECT_TRUE(pacer.offered(t + 6ms));
  EXPECT_EQ(pacer.next(), t + 11ms);
  // Unread, the next offer comes shortly, and a read after that times from itself again.
  EXPECT_FALSE(pacer.offered(t + 12ms));
  EXPECT_EQ(pacer.next(), t + 12ms + FramePacer::kUnreadRetry);
  pacer.read(t + 15ms);
  EXPECT_TRUE(pacer.offered(t + 16ms));
  EXPECT_EQ(pacer.next(), t + 25ms);
}

}  // namespace
}  // namespace qv::capture
