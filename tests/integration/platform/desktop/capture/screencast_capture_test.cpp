// Monitors captured in a Wayland session through the desktop portal's screen cast: the portal is
// played by the test on a private session bus, PipeWire is a daemon of the test's own, and a
// producer there sends a picture of known colour bands, as a compositor sends the shared screen.
#include "platform/desktop/capture/capture_service.h"
#include "platform/desktop/capture/screencast_portal.h"
#include "tests/support/desktop/fake_screencast.h"
#include "tests/support/desktop/pipewire_session.h"
#include "tests/support/desktop/session_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Colour = std::array<uint8_t, 3>;  // R, G, B
using test::BandPicture;
using test::PixelOrder;

const std::vector<Colour> kBands = {{200, 30, 10}, {20, 180, 40}, {30, 50, 220}, {250, 250, 250}};

// What the session handed over: frames as tight B, G, R, A rows, and the close.
struct Record {
  struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    Clock::time_point at;
    std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const {
      const uint8_t* p = bgra.data() + (size_t(y) * width + x) * 4;
      return {p[0], p[1], p[2], p[3]};
    }
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Frame> frames;
  int closed = 0;
  int stop_after = 0;  // frames after which the handler stops the session; 0: never
  int unread = 0;      // offers the handler lets go unread next, as its throttle turns frames away
  std::atomic<bool> superseded{false};

  bool wait_frames(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return frames.size() >= n; });
  }
  bool wait_closed(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return closed > 0; });
  }
  size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

class RecordingHandler final : public FrameHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  Result<> on_frame(CaptureFrame& frame, StopControl& stop) override {
    {
      std::lock_guard lock(record_->mutex);
      if (record_->unread > 0) {
        --record_->unread;
        return {};
      }
    }
    auto mapped = frame.map();
    if (!mapped) return std::unexpected(mapped.error());
    Record::Frame f{frame.width(), frame.height(), {}, Clock::now()};
    const size_t row = size_t(f.width) * 4;
    EXPECT_GE(mapped->row_pitch, row);
    EXPECT_GE(mapped->size, (f.height - 1) * size_t(mapped->row_pitch) + row);
    EXPECT_EQ(frame.pixel_format(), 87u);
    for (uint32_t y = 0; y < f.height; ++y)
      f.bgra.insert(f.bgra.end(), mapped->data + y * size_t(mapped->row_pitch),
                    mapped->data + y * size_t(mapped->row_pitch) + row);
    std::lock_guard lock(record_->mutex);
    record_->frames.push_back(std::move(f));
    if (record_->stop_after && record_->frames.size() >= size_t(record_->stop_after)) stop.request_stop();
    record_->changed.notify_all();
    return {};
  }
  void on_closed() override {
    std::lock_guard lock(record_->mutex);
    ++record_->closed;
    record_->changed.notify_all();
  }
  bool superseded() const override { return record_->superseded; }

 private:
  std::shared_ptr<Record> record_;
};

// One PipeWire daemon for the program; a bus and a portal for each test. The session's test
// looks at the environment, as the program does at each start.
class ScreenCast : public ::testing::Test {
 protected:
  static test::PipeWireDaemon& daemon() {
    static auto d = test::PipeWireDaemon::start();
    if (!d) throw std::runtime_error(d.error());
    return *d;
  }

  void SetUp() override {
    setenv("WAYLAND_DISPLAY", "quorvella-test-wayland-0", 1);
    ASSERT_NO_THROW(daemon());
    ASSERT_TRUE(bus_) << bus_.error();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    portal_ = std::make_unique<test::FakeScreenCast>(bus_->address());
    ASSERT_TRUE(portal_->error().empty()) << portal_->error();
  }

  // The portal grants the producer's node and a connection to the daemon.
  test::FakeScreenCast::Offer grant(const test::VideoProducer& producer) {
    test::FakeScreenCast::Offer offer;
    offer.node_id = producer.node_id();
    offer.open_remote = [] { return daemon().connect(); };
    return offer;
  }

  std::unique_ptr<test::VideoProducer> producer(BandPicture picture, unsigned fps = 60) {
    if (picture.bands.empty()) picture.bands = kBands;
    auto p = test::VideoProducer::start(daemon(), picture, fps);
    EXPECT_TRUE(p) << p.error();
    return p ? std::move(*p) : nullptr;
  }

  static CaptureRequest monitor_request(std::shared_ptr<Record> record,
                                        CursorCapture cursor = CursorCapture::WithCursor,
                                        std::chrono::milliseconds interval = 0ms) {
    CaptureRequest request;
    request.kind = CaptureItemKind::Monitor;
    request.handle = 1;
    request.cursor = cursor;
    request.min_update_interval_ns = std::chrono::nanoseconds(interval).count();
    request.make_handler = [record] { return std::make_unique<RecordingHandler>(record); };
    return request;
  }
  Result<> start(std::shared_ptr<Record> record, CursorCapture cursor = CursorCapture::WithCursor,
                 std::chrono::milliseconds interval = 0ms) {
    return sessions_.start(monitor_request(std::move(record), cursor, interval));
  }

  e2e::Result<e2e::SessionBus> bus_ = e2e::SessionBus::start();
  std::unique_ptr<test::FakeScreenCast> portal_;
  CaptureSessions sessions_;
};

TEST_F(ScreenCast, FramesArriveAsBgraWithTheStreamsSizeAndColours) {
  struct Case {
    const char* name;
    BandPicture picture;
    uint32_t width, height;  // of the frames
    uint8_t alpha;
  };
  // clang-format off
  const Case cases[] = {
    {"BGRx, rows without padding", {.width = 64, .height = 48, .order = PixelOrder::BGRx}, 64, 48, 0xFF},
    {"RGBx, rows padded",          {.width = 64, .height = 48, .stride = 64 * 4 + 40, .order = PixelOrder::RGBx}, 64, 48, 0xFF},
    {"BGRA, rows padded",          {.width = 50, .height = 40, .stride = 256, .order = PixelOrder::BGRA}, 50, 40, 0xC0},
    {"RGBA",                       {.width = 32, .height = 64, .order = PixelOrder::RGBA}, 32, 64, 0xC0},
    // A window shared inside a larger buffer: only the cropped part is the frame.
    {"BGRx cropped",               {.width = 64, .height = 48, .order = PixelOrder::BGRx, .crop = {{8, 0, 40, 48}}}, 40, 48, 0xFF},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = producer(c.picture);
    ASSERT_TRUE(screen);
    portal_->serve(grant(*screen));
    auto record = std::make_shared<Record>();
    auto started = start(record);
    ASSERT_TRUE(started) << started.error();

    // What the program asked of the portal, and that its stream is linked to the node granted.
    auto asked = portal_->next_started();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->types, 3u) << "monitors and windows";
    EXPECT_EQ(asked->multiple, false);
    EXPECT_EQ(asked->cursor_mode, 2u) << "embedded";
    EXPECT_EQ(asked->parent_window, "");
    EXPECT_EQ(portal_->type_faults(), std::vector<std::string>{}) << "options of the documented types";
    EXPECT_EQ(screen->wait_for_consumer(), std::to_string(screen->node_id()));

    ASSERT_TRUE(record->wait_frames(1));
    sessions_.end_all();
    const Record::Frame& f = record->frames.front();
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    for (size_t band = 0; band < kBands.size(); ++band) {
      const uint32_t y = uint32_t((2 * band + 1) * f.height / (2 * kBands.size()));
      const Colour& rgb = kBands[band];
      for (uint32_t x : {0u, f.width / 2, f.width - 1})
        EXPECT_EQ(f.pixel(x, y), (std::array<uint8_t, 4>{rgb[2], rgb[1], rgb[0], c.alpha}))
            << "band " << band << " at " << x << "," << y;
    }
  }
}

TEST_F(ScreenCast, TheCursorIsDrawnInWhereThePortalCan) {
  struct Case {
    guint32 offered;
    CursorCapture wanted;
    std::optional<guint32> asked;
  };
  const Case cases[] = {
      {3, CursorCapture::WithCursor, 2u},
      {1, CursorCapture::WithCursor, 1u},
      {7, CursorCapture::WithoutCursor, 1u},
      {0, CursorCapture::WithCursor, std::nullopt},  // a portal older than the modes
      {3, CursorCapture::SystemDefault, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offered " << c.offered << ", wanted " << int(c.wanted));
    // The user cancels: what was asked is recorded all the same.
    portal_->serve({.cursor_modes = c.offered, .start_response = 1});
    EXPECT_FALSE(start(std::make_shared<Record>(), c.wanted));
    auto asked = portal_->next_started();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->cursor_mode, c.asked);
  }
}

TEST_F(ScreenCast, AStartThatCannotRunIsRejectedClearlyAndClosesThePortalsSession) {
  auto screen = producer({});
  ASSERT_TRUE(screen);
  struct Case {
    const char* name;
    std::optional<test::FakeScreenCast::Offer> offer;  // none: the interface is missing
    std::string error;
  };
  auto cancel = grant(*screen), refuse = grant(*screen), only_virtual = grant(*screen), no_pipewire = grant(*screen),
       no_node = grant(*screen);
  cancel.start_response = 1;
  refuse.start_response = 2;
  only_virtual.source_types = 4;
  no_pipewire.open_remote = [] { return -1; };
  no_node.node_id = screen->node_id() + 1000;
  const Case cases[] = {
      {"no screen cast", std::nullopt, kNoScreenCastPortal},
      {"only virtual monitors", only_virtual, kNoScreenCastPortal},
      {"the user cancels", cancel, kScreenCastCancelled},
      {"the portal fails", refuse, kScreenCastRefused},
      {"no PipeWire", no_pipewire, std::string(kNoPipeWire) + "no PipeWire here"},
      {"no such node", no_node, std::string(kNoPipeWire) + "the portal's stream is not there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offer) portal_->serve(*c.offer);
    auto record = std::make_shared<Record>();
    auto started = start(record);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    if (auto asked = portal_->next_started(100ms)) {
      EXPECT_TRUE(portal_->closed(asked->session)) << "left open";
    }
    EXPECT_EQ(record->frame_count(), 0u);
  }
  // And no session bus at all.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvella-bus", 1);
  auto started = start(std::make_shared<Record>());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kNoScreenCastPortal);
}

TEST_F(ScreenCast, EndingTheSessionClosesThePortalsSessionAndTheStream) {
  // The owner ends it, the frame routine stops it, or the program has superseded it: in none of
  // these ways is the item reported closed.
  enum class How { Owner, FrameRoutine, Superseded };
  for (How how : {How::Owner, How::FrameRoutine, How::Superseded}) {
    SCOPED_TRACE(int(how));
    // Superseded while no frame comes: the session must not wait for one.
    auto screen = producer({}, how == How::Superseded ? 0 : 60);
    ASSERT_TRUE(screen);
    portal_->serve(grant(*screen));
    auto record = std::make_shared<Record>();
    if (how == How::FrameRoutine) record->stop_after = 2;
    ASSERT_TRUE(start(record));
    auto asked = portal_->next_started();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(screen->wait_for_consumer());
    if (how == How::Owner) {
      ASSERT_TRUE(record->wait_frames(1));
      sessions_.end_all();
    } else if (how == How::FrameRoutine) {
      ASSERT_TRUE(record->wait_frames(2));
    } else {
      record->superseded = true;
    }
    EXPECT_TRUE(portal_->closed(asked->session));
    EXPECT_TRUE(screen->wait_consumer_gone());
    const size_t frames = record->frame_count();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(record->frame_count(), frames) << "a frame after the end";
    EXPECT_EQ(record->closed, 0);
    if (how == How::FrameRoutine) {
      EXPECT_EQ(frames, 2u);
    } else if (how == How::Superseded) {
      EXPECT_EQ(frames, 0u);
    }
  }
}

// The desktop's dialog may stay open for long: the start holds nobody meanwhile, and the capture
// runs once the user has chosen. The Start's Response may also never come (so KDE's portal was
// seen): a stop or a newer start (the program supersedes the session) or the owner's end closes
// the dialog's Request and the portal's session and rejects the start at once.
TEST_F(ScreenCast, AStartWaitingForTheUserHoldsNobodyAndEndsWithAStop) {
  auto screen = producer({});
  ASSERT_TRUE(screen);
  auto offer = grant(*screen);
  offer.hold_start = true;
  portal_->serve(offer);
  enum class How { UserChooses, Superseded, OwnerEnds };
  for (How how : {How::UserChooses, How::Superseded, How::OwnerEnds}) {
    SCOPED_TRACE(int(how));
    auto record = std::make_shared<Record>();
    std::promise<Result<>> outcome;
    auto started = outcome.get_future();
    sessions_.start_async(monitor_request(record), [&](Result<> r) { outcome.set_value(std::move(r)); });
    auto asked = portal_->next_started();
    ASSERT_TRUE(asked);
    EXPECT_EQ(started.wait_for(300ms), std::future_status::timeout);
    if (how == How::UserChooses) {
      portal_->release_start();
      ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(started.get());
      EXPECT_TRUE(record->wait_frames(1));
      sessions_.end_all();
      EXPECT_FALSE(portal_->closed(asked->start_request, 0ms)) << "an answered call closed";
    } else {
      if (how == How::Superseded) {
        record->superseded = true;
      } else {
        sessions_.end_all();
      }
      // Rejected at once; the dialog's call and the session are closed.
      ASSERT_EQ(started.wait_for(3s), std::future_status::ready);
      auto result = started.get();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kScreenCastEnded);
      EXPECT_TRUE(portal_->closed(asked->start_request));
      EXPECT_TRUE(portal_->closed(asked->session));
      EXPECT_EQ(record->frame_count(), 0u);
      sessions_.end_all();
    }
    EXPECT_TRUE(portal_->closed(asked->session));
  }
}

TEST_F(ScreenCast, TheItemGoingAwayIsReportedOnce) {
  enum class How { ProducerEnds, PortalEndsSession };
  for (How how : {How::ProducerEnds, How::PortalEndsSession}) {
    SCOPED_TRACE(int(how));
    auto screen = producer({});
    ASSERT_TRUE(screen);
    portal_->serve(grant(*screen));
    auto record = std::make_shared<Record>();
    ASSERT_TRUE(start(record));
    auto asked = portal_->next_started();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(record->wait_frames(1));
    if (how == How::ProducerEnds) {
      screen.reset();
      // The portal's session is closed by the client once the stream has ended.
      EXPECT_TRUE(portal_->closed(asked->session));
    } else {
      portal_->end_session(asked->session);
      EXPECT_TRUE(screen->wait_consumer_gone());
    }
    ASSERT_TRUE(record->wait_closed());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(record->closed, 1);
  }
}

TEST_F(ScreenCast, FramesKeepTheIntervalAndTheNewestPictureWaitsForItsTurn) {
  auto screen = producer({}, 0);  // frames only when sent
  ASSERT_TRUE(screen);
  portal_->serve(grant(*screen));
  auto record = std::make_shared<Record>();
  constexpr auto kInterval = 300ms;
  ASSERT_TRUE(start(record, CursorCapture::WithCursor, kInterval));
  ASSERT_TRUE(screen->wait_for_consumer());
  // The first frame once the producer's side of the link runs too.
  for (int i = 0; i < 50 && record->frame_count() == 0; ++i) {
    screen->send();
    record->wait_frames(1, 100ms);
  }
  ASSERT_EQ(record->frame_count(), 1u);
  // Two pictures within the interval, then nothing: the later one comes, once the interval is
  // over, and the earlier one never.
  const Colour second{10, 10, 10}, third{90, 200, 120};
  screen->set_bands({second});
  screen->send();
  std::this_thread::sleep_for(50ms);
  screen->set_bands({third});
  screen->send();
  ASSERT_TRUE(record->wait_frames(2));
  std::this_thread::sleep_for(kInterval + 200ms);
  std::lock_guard lock(record->mutex);
  ASSERT_EQ(record->frames.size(), 2u);
  // Stamped by the handler, after the session's own stamp: a little slack for that.
  EXPECT_GE(record->frames[1].at - record->frames[0].at, kInterval - 10ms);
  EXPECT_EQ(record->frames[1].pixel(1, 1), (std::array<uint8_t, 4>{third[2], third[1], third[0], 0xFF}));
}

// A picture the handler let go unread is offered again, though no newer one comes: the last
// change on the screen is not lost.
TEST_F(ScreenCast, APictureLetGoUnreadIsOfferedAgain) {
  auto screen = producer({}, 0);  // frames only when sent
  ASSERT_TRUE(screen);
  portal_->serve(grant(*screen));
  auto record = std::make_shared<Record>();
  ASSERT_TRUE(start(record, CursorCapture::WithCursor, 20ms));
  ASSERT_TRUE(screen->wait_for_consumer());
  for (int i = 0; i < 50 && record->frame_count() == 0; ++i) {
    screen->send();
    record->wait_frames(1, 100ms);
  }
  ASSERT_GE(record->frame_count(), 1u);

  const Colour changed{90, 200, 120};
  const std::array<uint8_t, 4> bgra{changed[2], changed[1], changed[0], 0xFF};
  {
    std::lock_guard lock(record->mutex);
    record->unread = 3;
  }
  screen->set_bands({changed});
  screen->send();
  std::unique_lock lock(record->mutex);
  EXPECT_TRUE(record->changed.wait_for(lock, 5s, [&] { return record->frames.back().pixel(1, 1) == bgra; }))
      << "the picture never came; offers still to let go: " << record->unread;
  EXPECT_EQ(record->unread, 0);
}

TEST_F(ScreenCast, WindowsAreStillCapturedThroughX11) {
  portal_->serve({});
  CaptureRequest request;
  request.kind = CaptureItemKind::Window;
  request.handle = 0x7fffff;
  request.make_handler = [] { return std::make_unique<RecordingHandler>(std::make_shared<Record>()); };
  EXPECT_FALSE(sessions_.start(std::move(request)));
  EXPECT_FALSE(portal_->next_started(300ms)) << "a window went to the portal";
}

}  // namespace
}  // namespace qv::desktop
