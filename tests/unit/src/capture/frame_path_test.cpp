#include "src/capture/capture.h"

#include "platform/base64/base64.h"
#include "platform/codec/jpeg.h"
#include "platform/codec/resize.h"
#include "platform/webshell/headless/test_shell.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::capture {
namespace {

using namespace std::chrono_literals;

// A frame with fabricated B,G,R,A pixels and a row pitch; counts how often it is read.
class FakeFrame final : public desktop::CaptureFrame {
 public:
  FakeFrame(uint32_t w, uint32_t h, uint32_t pitch, std::vector<uint8_t> bytes)
      : w_(w), h_(h), pitch_(pitch), bytes_(std::move(bytes)) {}
  // w x h pixels of one colour (given as B, G, R), rows `pitch` apart, padding filled with junk.
  static FakeFrame solid(uint32_t w, uint32_t h, uint32_t pitch, std::array<uint8_t, 3> bgr) {
    std::vector<uint8_t> bytes(size_t(pitch) * h, 0xAB);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &bytes[size_t(y) * pitch + x * 4];
        p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2], p[3] = 255;
      }
    return FakeFrame(w, h, pitch, std::move(bytes));
  }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  uint32_t pixel_format() const override { return win::DXGI_FORMAT_B8G8R8A8_UNORM; }
  desktop::Result<desktop::MappedFrame> map() override {
    ++maps;
    return desktop::MappedFrame{bytes_.data(), bytes_.size(), pitch_};
  }
  int maps = 0;

 private:
  uint32_t w_, h_, pitch_;
  std::vector<uint8_t> bytes_;
};

CaptureClock::time_point fake_now;
CaptureClock::time_point read_fake_clock() { return fake_now; }

class FramePath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.start());
    fake_now = CaptureClock::time_point(1000s);
    shell_.shell().listen_event("desktop-capture-frame",
                                [this](const webshell::Event& e) { frames.push_back(e.payload); });
    shell_.shell().listen_event("desktop-capture-ended",
                                [this](const webshell::Event& e) { ended.push_back(e.payload); });
    generation = state_->generation();
  }

  CaptureHandler handler() { return create_capture_handler({shell_.shell(), generation, state_}); }

  // Handles `frame` as a fresh session's first frame and gives the payload.
  webshell::Json payload_of(FakeFrame frame) {
    auto h = handler();
    desktop::StopControl stop;
    const size_t before = frames.size();
    EXPECT_TRUE(handle_capture_frame(h, frame, stop));
    EXPECT_EQ(frames.size(), before + 1);
    return frames.empty() ? webshell::Json() : frames.back();
  }

  webshell::headless::TestShell shell_;
  std::shared_ptr<CaptureState> state_ = std::make_shared<CaptureState>(read_fake_clock);
  std::vector<webshell::Json> frames, ended;
  uint64_t generation = 0;
};

TEST_F(FramePath, AStaleGenerationStopsWithoutReadingAnything) {
  auto h = handler();
  const auto stamp = h.last_accepted;
  state_->advance();  // what a stop does
  auto frame = FakeFrame::solid(8, 8, 32, {1, 2, 3});
  desktop::StopControl stop;
  EXPECT_TRUE(handle_capture_frame(h, frame, stop));
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_EQ(frame.maps, 0);
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(h.last_accepted, stamp);
}

// Two sessions of one state: the later start supersedes the earlier, a stop supersedes both; a
// second state (another shell's) counts on its own and stops nobody here.
TEST_F(FramePath, GenerationsSupersedeWithinOneStateOnly) {
  auto session = [&](CaptureState& state, const std::shared_ptr<CaptureState>& owner) {
    return create_capture_handler({shell_.shell(), state.advance(), owner});
  };
  auto runs = [](CaptureHandler& h) {
    auto frame = FakeFrame::solid(8, 8, 32, {1, 2, 3});
    desktop::StopControl stop;
    EXPECT_TRUE(handle_capture_frame(h, frame, stop));
    return !stop.stop_requested();
  };
  auto other = std::make_shared<CaptureState>(read_fake_clock);
  EXPECT_EQ(state_->generation(), 0u);
  auto first = session(*state_, state_);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_TRUE(runs(first));
  auto second = session(*state_, state_);
  EXPECT_EQ(second.generation, 2u);
  auto elsewhere = session(*other, other);
  EXPECT_EQ(elsewhere.generation, 1u);
  fake_now += 40ms;
  EXPECT_FALSE(runs(first));
  EXPECT_TRUE(runs(second));
  EXPECT_TRUE(runs(elsewhere));
  state_->advance();  // a stop
  fake_now += 40ms;
  EXPECT_FALSE(runs(second));
  EXPECT_TRUE(runs(elsewhere));
  EXPECT_EQ(state_->generation(), 3u);
  EXPECT_EQ(other->generation(), 1u);
}

TEST_F(FramePath, ThrottleLetsTheFirstFrameAndThen33msThrough) {
  auto h = handler();
  EXPECT_EQ(h.last_accepted, fake_now - 80ms);
  auto frame = FakeFrame::solid(8, 8, 32, {1, 2, 3});
  desktop::StopControl stop;
  ASSERT_TRUE(handle_capture_frame(h, frame, stop));
  EXPECT_EQ(frames.size(), 1u);
  const auto first = fake_now;
  EXPECT_EQ(h.last_accepted, first);

  fake_now = first + 32ms;
  ASSERT_TRUE(handle_capture_frame(h, frame, stop));
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(frame.maps, 1);
  EXPECT_EQ(h.last_accepted, first);

  fake_now = first + 32999999ns;
  ASSERT_TRUE(handle_capture_frame(h, frame, stop));
  EXPECT_EQ(frames.size(), 1u);

  fake_now = first + 33ms;
  ASSERT_TRUE(handle_capture_frame(h, frame, stop));
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(h.last_accepted, first + 33ms);
  EXPECT_FALSE(stop.stop_requested());
}

TEST_F(FramePath, PayloadIsTheFittedJpegInBase64) {
  const auto payload = payload_of(FakeFrame::solid(64, 64, 256, {30, 100, 220}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "jpegBase64"}));
  EXPECT_EQ(payload["width"], 1080);
  EXPECT_EQ(payload["height"], 1080);

  const std::string text = payload["jpegBase64"];
  auto jpeg = base64::decode(text);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(text.size(), 4 * ((jpeg->size() + 2) / 3));
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);

  const auto image = codec::decode_jpeg_rgb(*jpeg);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1080u);
  EXPECT_EQ(image->height, 1080u);
  // B,G,R in the frame; R,G,B out.
  for (size_t i : {size_t(0), image->rgb.size() / 2 / 3 * 3, image->rgb.size() - 3}) {
    EXPECT_NEAR(image->rgb[i], 220, 3);
    EXPECT_NEAR(image->rgb[i + 1], 100, 3);
    EXPECT_NEAR(image->rgb[i + 2], 30, 3);
  }
}

TEST_F(FramePath, PaddedRowsGiveTheSamePayloadAsUnpadded) {
  std::vector<uint8_t> tight(size_t(37) * 21 * 4);
  for (size_t i = 0; i < tight.size(); ++i) tight[i] = uint8_t(i * 7 + i / 148);
  std::vector<uint8_t> padded(size_t(37 * 4 + 20) * 21, 0xEE);
  for (size_t y = 0; y < 21; ++y) std::memcpy(&padded[y * (37 * 4 + 20)], &tight[y * 37 * 4], 37 * 4);
  const auto a = payload_of(FakeFrame(37, 21, 37 * 4, tight));
  const auto b = payload_of(FakeFrame(37, 21, 37 * 4 + 20, padded));
  EXPECT_EQ(a, b);
}

TEST_F(FramePath, AGrowingWindowReusesScratchAndKeepsWorking) {
  auto h = handler();
  desktop::StopControl stop;
  const struct {
    uint32_t w, h;
    size_t scratch;
  } steps[] = {{10, 10, 400}, {20, 15, 1200}, {12, 12, 1200}, {30, 20, 2400}};
  for (const auto& s : steps) {
    fake_now += 40ms;
    auto frame = FakeFrame::solid(s.w, s.h, s.w * 4 + 12, {9, 99, 199});
    ASSERT_TRUE(handle_capture_frame(h, frame, stop));
    EXPECT_EQ(h.scratch.size(), s.scratch) << s.w << "x" << s.h;
    // Same payload as the unpadded frame of the same pixels.
    EXPECT_EQ(frames.back(), payload_of(FakeFrame::solid(s.w, s.h, s.w * 4, {9, 99, 199})));
  }
  EXPECT_FALSE(stop.stop_requested());
}

TEST_F(FramePath, FramesShorterThanTheirSizeAreInvalid) {
  struct Case {
    const char* name;
    FakeFrame frame;
  } cases[] = {
      {"short buffer", FakeFrame(10, 10, 40, std::vector<uint8_t>(399))},
      {"pitch below a row", FakeFrame(10, 10, 36, std::vector<uint8_t>(360))},
      {"last padded row cut", FakeFrame(10, 10, 48, std::vector<uint8_t>(48 * 9 + 39))},
      {"size overflows", FakeFrame(0x80000000u, 0x80000000u, 64, std::vector<uint8_t>(64))},
  };
  for (auto& c : cases) {
    auto h = handler();
    desktop::StopControl stop;
    auto r = handle_capture_frame(h, c.frame, stop);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "invalid WGC frame") << c.name;
    EXPECT_EQ(h.last_accepted, fake_now) << c.name;  // the failed frame restarted the interval
  }
  EXPECT_TRUE(frames.empty());
}

// The payload is exactly the JPEG of the swapped frame, fitted: unchanged when it already fits
// with a side on the bound, resampled otherwise.
TEST_F(FramePath, PayloadIsTheEncodedFittedImage) {
  const struct {
    uint32_t w, h, out_w, out_h;
  } cases[] = {{1920, 1080, 1920, 1080},
               {1920, 500, 1920, 500},
               {700, 1080, 700, 1080},
               {64, 64, 1080, 1080},
               {300, 7, 1920, 45}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bgra(size_t(c.w) * c.h * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<uint8_t> rgba = bgra;
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    const codec::ImageSize from{c.w, c.h}, to{c.out_w, c.out_h};
    std::vector<uint8_t> fitted = rgba;
    if (from != to) {
      const auto resized = codec::resize_rgba(rgba, from, to);
      fitted.assign(resized.begin(), resized.end());
    }
    const auto want = codec::encode_jpeg_rgba(fitted, c.out_w, c.out_h, 85);
    ASSERT_TRUE(want);

    const auto payload = payload_of(FakeFrame(c.w, c.h, c.w * 4, bgra));
    EXPECT_EQ(payload["width"], c.out_w);
    EXPECT_EQ(payload["height"], c.out_h);
    EXPECT_EQ(payload["jpegBase64"], base64::encode(*want)) << c.w << "x" << c.h;
  }
}

TEST_F(FramePath, ClosingSendsEndedWithNull) {
  auto h = handler();
  EXPECT_TRUE(handle_capture_closed(h));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].is_null());
  EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace qv::capture
