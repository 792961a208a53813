// The frame path against a bare JPEG encode of the same fitted image, and the client's CPU use
// while a 1080p window is captured end to end at 30 frames a second (needs an X display).
#include "src/capture/capture.h"

#include "platform/codec/jpeg.h"
#include "platform/codec/range_pool.h"
#include "platform/codec/resize.h"
#include "platform/webshell/headless/test_shell.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

namespace qv::capture {
namespace {

using namespace std::chrono_literals;

// Screen-like B,G,R,A content: soft gradients with sharp-edged blocks and noisy "text" runs.
std::vector<uint8_t> desktop_like(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  std::mt19937 rng(1);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      const bool block = ((x / 160) + (y / 90)) % 3 == 0;
      const bool text = (y / 12) % 3 == 1 && (x / 300) % 2 == 0;
      p[0] = block ? 240 : uint8_t(x * 255 / w);
      p[1] = block ? 240 : uint8_t(y * 255 / h);
      p[2] = text ? uint8_t(rng() & 0xFF) : uint8_t(128 + (x ^ y) % 32);
      p[3] = 255;
    }
  return px;
}

class BenchFrame final : public desktop::CaptureFrame {
 public:
  BenchFrame(uint32_t w, uint32_t h) : w_(w), h_(h), bytes_(desktop_like(w, h)) {}
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  uint32_t pixel_format() const override { return 87; }
  desktop::Result<desktop::MappedFrame> map() override {
    return desktop::MappedFrame{bytes_.data(), bytes_.size(), w_ * 4};
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint32_t w_, h_;
  std::vector<uint8_t> bytes_;
};

webshell::headless::TestShell& shell() {
  static webshell::headless::TestShell t;
  static const bool started = t.start().has_value();
  if (!started) std::abort();
  return t;
}

void BM_FramePath(benchmark::State& state) {
  BenchFrame frame(uint32_t(state.range(0)), uint32_t(state.range(1)));
  CaptureHandler handler = create_capture_handler(
      {shell().shell(), capture_state(shell().shell())->generation(), capture_state(shell().shell())});
  desktop::StopControl stop;
  for (auto _ : state) {
    handler.last_accepted -= 1s;  // every frame passes the throttle
    if (!handle_capture_frame(handler, frame, stop)) state.SkipWithError("frame failed");
  }
}

// libjpeg alone on the image the frame path encodes: the same frame, swapped and fitted.
void BM_BareEncode(benchmark::State& state) {
  const codec::ImageSize size{uint32_t(state.range(0)), uint32_t(state.range(1))};
  BenchFrame frame(size.width, size.height);
  codec::PixelBuffer rgba(frame.bytes().begin(), frame.bytes().end());
  for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  const codec::ImageSize fitted = codec::fit_within(size, {1920, 1080});
  if (fitted != size) rgba = codec::resize_rgba(rgba, size, fitted, &codec::RangePool::shared());
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_jpeg_rgba(rgba, fitted.width, fitted.height, 85));
}

// The resampler alone, on one thread and on the pool, for the 4K case.
void BM_Resize4K(benchmark::State& state) {
  BenchFrame frame(3840, 2160);
  codec::RangePool* pool = state.range(0) ? &codec::RangePool::shared() : nullptr;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        codec::resize_rgba(frame.bytes(), {3840, 2160}, {1920, 1080}, pool, codec::ChannelOrder::Bgra));
}
BENCHMARK(BM_Resize4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FramePath)->Args({3840, 2160})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEncode)->Args({3840, 2160})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A 1920 x 1080 window repainted 60 times a second, captured end to end for a few seconds:
// "cores" is the client's CPU time over wall time, "fps" the frames it sent.
void BM_Capture1080pWindowAt30fps(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {0x336699u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  const char title[] = "capture load";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  xcb_map_window(c, w);
  xcb_flush(c);
  std::this_thread::sleep_for(500ms);

  std::atomic<int> frames{0};
  const auto listener =
      shell().shell().listen_event("desktop-capture-frame", [&](const webshell::Event&) { ++frames; });
  for (auto _ : state) {
    if (auto r = desktop_capture_start(shell().shell(), "window:" + std::to_string(w)); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    std::this_thread::sleep_for(300ms);
    frames = 0;
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t colour = 0;
    while (std::chrono::steady_clock::now() - t0 < 4s) {
      colour = (colour + 0x030507) & 0xFFFFFF;
      xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &colour);
      xcb_clear_area(c, 0, w, 0, 0, 0, 0);
      xcb_flush(c);
      std::this_thread::sleep_for(16ms);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cores"] = (cpu_seconds() - cpu0) / wall;
    state.counters["fps"] = frames / wall;
    capture_state(shell().shell())->advance();
  }
  shell().shell().unlisten_event(listener);
  xcb_destroy_window(c, w);
  xcb_disconnect(c);
}
BENCHMARK(BM_Capture1080pWindowAt30fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Prints each frame path's time over the bare encode's, from this run's figures.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"3840/2160", "1920/1080"}) {
      const auto path = times_.find(std::string("BM_FramePath/") + size + "/real_time");
      const auto bare = times_.find(std::string("BM_BareEncode/") + size + "/real_time");
      if (path != times_.end() && bare != times_.end())
        std::printf("frame path / bare encode, %s: %.2f\n", size, path->second / bare->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace qv::capture

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qv::capture::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
