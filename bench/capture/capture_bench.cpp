// The frame path and the capture, each beside an anchor in the same run:
//
//   BM_FramePath/<w>/<h>      a frame of that size through the frame path, up to the emit,
//                             against libjpeg-turbo alone encoding the fitted picture the frame
//                             path encodes (already swapped and resized, untimed), alternately
//   BM_Resize4K/<pool>        the resampler alone, 4K to 1080p, on one thread or on the pool
//   BM_Capture1080p/<load>    a 1920 x 1080 window whose content changes every frame, captured by
//                             the program's session and frame path (frames counted at a host
//                             listener of the shell) against a minimal loop of Composite + XShm +
//                             libjpeg-turbo + base64 at 30 frames a second on the same window,
//                             with <load> spinning processes added. Runs alternate between the two
//                             and the medians are compared: frames a second and CPU time a frame.
//
// The capture needs an X display with Composite (`source scripts/desktop-env; desktop_start`).
// Run it under `taskset -c 0,1` to play a two-core machine. Each figure's ratio is printed at the
// end; "load" is the machine's load average during the runs.
#include "src/capture/capture.h"

#include "bench/support/added_load.h"
#include "platform/codec/range_pool.h"
#include "platform/codec/resize.h"
#include "platform/webshell/headless/test_shell.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <thread>

namespace qv::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// ---------------------------------------------------------------------------------------
// The anchors' own encoders: libjpeg-turbo and base64 as a minimal program writes them.

// Baseline JPEG at quality 85, no chroma subsampling (what the frame path writes), into `out`.
void bare_jpeg(const uint8_t* pixels, uint32_t w, uint32_t h, J_COLOR_SPACE layout, std::vector<uint8_t>& out) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = out.data();
  unsigned long size = out.size();
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = layout;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo.next_scanline) * w * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (buffer != out.data()) {  // libjpeg outgrew the buffer and made its own
    out.assign(buffer, buffer + size);
    std::free(buffer);
  } else {
    out.resize(size);
  }
}

std::string bare_base64(const std::vector<uint8_t>& in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += {k[v >> 18], k[v >> 12 & 63], k[v >> 6 & 63], k[v & 63]};
  }
  if (i < in.size()) {
    const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0);
    out += {k[v >> 18], k[v >> 12 & 63], i + 1 < in.size() ? k[v >> 6 & 63] : '=', '='};
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The frame path against a bare encode

class BenchFrame final : public desktop::CaptureFrame {
 public:
  BenchFrame(uint32_t w, uint32_t h) : w_(w), h_(h), bytes_(desktop_like(w, h)) {}
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  uint32_t pixel_format() const override { return win::DXGI_FORMAT_B8G8R8A8_UNORM; }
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

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
double milliseconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One frame through the frame path, then libjpeg-turbo alone on the picture the frame path
// encodes (the same frame, swapped and fitted, made beforehand), and again, in alternating order:
// on a shared machine the two see the same moments of load. The iteration's time is the frame
// path's; the counters give both medians and their ratio.
void BM_FramePath(benchmark::State& state) {
  const codec::ImageSize size{uint32_t(state.range(0)), uint32_t(state.range(1))};
  BenchFrame frame(size.width, size.height);
  CaptureHandler handler = create_capture_handler(
      {shell().shell(), capture_state(shell().shell())->generation(), capture_state(shell().shell())});
  desktop::StopControl stop;

  codec::PixelBuffer rgba(frame.bytes().begin(), frame.bytes().end());
  for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  const codec::ImageSize fitted = codec::fit_within(size, {1920, 1080});
  if (fitted != size) rgba = codec::resize_rgba(rgba, size, fitted, &codec::RangePool::shared());
  std::vector<uint8_t> out(4 << 20);

  auto path = [&] {
    handler.last_accepted -= 1s;  // every frame passes the throttle
    if (!handle_capture_frame(handler, frame, stop)) state.SkipWithError("frame failed");
  };
  auto bare = [&] {
    out.resize(out.capacity());
    bare_jpeg(rgba.data(), fitted.width, fitted.height, JCS_EXT_RGBA, out);
    benchmark::DoNotOptimize(out.data());
  };
  // Each input is read once, untimed, before it is used: a picture just made by the X server or a
  // resampler is in the caches, and neither side should pay for the other's evicting it.
  auto warm = [](std::span<const uint8_t> bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 64) sum += bytes[i];
    benchmark::DoNotOptimize(sum);
  };
  auto timed_path = [&] {
    warm(frame.bytes());
    return milliseconds(path);
  };
  auto timed_bare = [&] {
    warm(rgba);
    return milliseconds(bare);
  };
  std::vector<double> paths, bares;
  bool path_first = true;
  for (auto _ : state) {
    double p = 0, b = 0;
    if (path_first) {
      p = timed_path();
      b = timed_bare();
    } else {
      b = timed_bare();
      p = timed_path();
    }
    path_first = !path_first;
    paths.push_back(p);
    bares.push_back(b);
    state.SetIterationTime(p / 1000);
  }
  state.counters["path_ms"] = median(paths);
  state.counters["bare_ms"] = median(bares);
  state.counters["ratio"] = median(paths) / std::max(1e-9, median(bares));
  state.counters["load"] = bench::load_average();
}

// The resampler alone, on one thread and on the pool, for the 4K case.
void BM_Resize4K(benchmark::State& state) {
  BenchFrame frame(3840, 2160);
  codec::RangePool* pool = state.range(0) ? &codec::RangePool::shared() : nullptr;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        codec::resize_rgba(frame.bytes(), {3840, 2160}, {1920, 1080}, pool, codec::ChannelOrder::Bgra));
}

// ---------------------------------------------------------------------------------------
// Capture of a changing window against a minimal capture loop

constexpr uint16_t kWidth = 1920, kHeight = 1080;

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec ts{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// An unmanaged 1920 x 1080 window (so the captured item is exactly the bound and nothing is
// resampled) whose content scrolls by a few pixels 60 times a second, drawn by the X server from
// a picture uploaded once. The painting thread's own CPU time is kept apart.
class ChangingWindow {
 public:
  ChangingWindow() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {0x336699u, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c_, window_);
    // The picture, twice as wide as the window so every scroll offset has content.
    picture_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen->root_depth, picture_, window_, 2 * kWidth, kHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, window_, 0, nullptr);
    gc_ = gc;
    const auto pixels = desktop_like(2 * kWidth, kHeight);
    for (uint16_t y = 0; y < kHeight; y += 64) {
      const uint16_t rows = std::min<uint16_t>(64, kHeight - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, picture_, gc_, 2 * kWidth, rows, 0, int16_t(y), 0,
                    screen->root_depth, uint32_t(2 * kWidth) * rows * 4, &pixels[size_t(y) * 2 * kWidth * 4]);
    }
    xcb_flush(c_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    painter_ = std::thread([this] { paint(); });
  }
  ~ChangingWindow() {
    if (painter_.joinable()) {
      stop_ = true;
      painter_.join();
    }
    if (window_) xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }
  bool ok() const { return window_ != 0; }
  xcb_window_t id() const { return window_; }
  double painter_cpu() { return thread_cpu_seconds(painter_.native_handle()); }

 private:
  void paint() {
    auto next = Clock::now();
    for (uint32_t k = 0; !stop_; ++k) {
      xcb_copy_area(c_, picture_, window_, gc_, int16_t(k * 7 % kWidth), 0, 0, 0, kWidth, kHeight);
      xcb_flush(c_);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  xcb_pixmap_t picture_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread painter_;
};

// Composite + XShm + libjpeg-turbo + base64, 30 times a second, and nothing else.
class MinimalCapture {
 public:
  explicit MinimalCapture(xcb_window_t window) : c_(xcb_connect(nullptr, nullptr)), window_(window) {
    xcb_composite_redirect_window(c_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    pixmap_ = xcb_generate_id(c_);
    xcb_composite_name_window_pixmap(c_, window_, pixmap_);
    const int id = shmget(IPC_PRIVATE, size_t(kWidth) * kHeight * 4, IPC_CREAT | 0600);
    addr_ = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    segment_ = xcb_generate_id(c_);
    xcb_shm_attach(c_, segment_, uint32_t(id), 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    shmctl(id, IPC_RMID, nullptr);
    jpeg_.resize(4 << 20);
  }
  ~MinimalCapture() {
    xcb_shm_detach(c_, segment_);
    shmdt(addr_);
    xcb_free_pixmap(c_, pixmap_);
    xcb_composite_unredirect_window(c_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_disconnect(c_);
  }

  // Frames until `until`, one every 1/30 s; gives the number made.
  int run_until(Clock::time_point until, std::atomic<int>& frames) {
    auto next = Clock::now();
    while (Clock::now() < until) {
      free(xcb_shm_get_image_reply(
          c_, xcb_shm_get_image(c_, pixmap_, 0, 0, kWidth, kHeight, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
          nullptr));
      jpeg_.resize(jpeg_.capacity());
      bare_jpeg(addr_, kWidth, kHeight, JCS_EXT_BGRX, jpeg_);
      benchmark::DoNotOptimize(bare_base64(jpeg_));
      ++frames;
      next += std::chrono::microseconds(33333);
      const auto now = Clock::now();
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
    return frames;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_pixmap_t pixmap_ = 0;
  xcb_shm_seg_t segment_ = 0;
  uint8_t* addr_ = nullptr;
  std::vector<uint8_t> jpeg_;
};

struct RunFigures {
  double first_second_fps = 0;  // frames in the first second after the start
  double fps = 0;               // frames a second after that
  double cpu_ms_per_frame = 0;  // the process's CPU time (the painter's left out) per frame, after that
};

constexpr auto kWarmUp = 1s;
constexpr auto kMeasured = 4s;

// Counts `frames` while `capture` runs from now on; the first second apart.
template <class Start>
RunFigures measure(ChangingWindow& window, std::atomic<int>& frames, Start&& capture) {
  RunFigures f;
  const auto t0 = Clock::now();
  frames = 0;
  auto sample = [&] { return process_cpu_seconds() - window.painter_cpu(); };
  double cpu0 = 0;
  int frames0 = 0;
  std::thread timer([&] {
    std::this_thread::sleep_until(t0 + kWarmUp);
    frames0 = frames;
    cpu0 = sample();
  });
  capture(t0 + kWarmUp + kMeasured);
  timer.join();
  const int n = frames - frames0;
  const double cpu = sample() - cpu0;
  f.first_second_fps = frames0 / std::chrono::duration<double>(kWarmUp).count();
  f.fps = n / std::chrono::duration<double>(kMeasured).count();
  f.cpu_ms_per_frame = n > 0 ? cpu * 1000 / n : 0;
  return f;
}

void BM_Capture1080p(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  ChangingWindow window;
  if (!window.ok()) {
    state.SkipWithError("no window");
    return;
  }
  std::this_thread::sleep_for(300ms);
  std::atomic<int> frames{0};
  const auto listener =
      shell().shell().listen_event(std::string(kCaptureFrameEvent), [&](const webshell::Event&) { ++frames; });
  auto client = [&](Clock::time_point until) {
    if (auto r = desktop_capture_start(shell().shell(), "window:" + std::to_string(window.id())); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    std::this_thread::sleep_until(until);
    capture_state(shell().shell())->advance();  // the stop: the session ends at its next frame
  };
  auto anchor = [&](Clock::time_point until) {
    MinimalCapture minimal(window.id());
    minimal.run_until(until, frames);
  };

  const bench::AddedLoad load(unsigned(state.range(0)));
  // The spinners running a while, so the load average shows them.
  std::this_thread::sleep_for(state.range(0) ? 15s : 0s);
  std::vector<double> client_fps, client_cpu, anchor_fps, anchor_cpu, loads;
  double first_capture_first_second = -1;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool client_turn = (turn == 0) == (round % 2 == 0);
        const RunFigures f = client_turn ? measure(window, frames, client) : measure(window, frames, anchor);
        (client_turn ? client_fps : anchor_fps).push_back(f.fps);
        (client_turn ? client_cpu : anchor_cpu).push_back(f.cpu_ms_per_frame);
        if (client_turn && first_capture_first_second < 0) first_capture_first_second = f.first_second_fps;
        loads.push_back(bench::load_average());
        std::this_thread::sleep_for(400ms);  // the ended session's last frame
      }
    }
  }
  shell().shell().unlisten_event(listener);
  state.counters["fps"] = median(client_fps);
  state.counters["anchor_fps"] = median(anchor_fps);
  state.counters["fps_ratio"] = median(client_fps) / std::max(1e-9, median(anchor_fps));
  state.counters["cpu_ms"] = median(client_cpu);
  state.counters["anchor_cpu_ms"] = median(anchor_cpu);
  state.counters["cpu_ratio"] = median(client_cpu) / std::max(1e-9, median(anchor_cpu));
  state.counters["first_s_fps"] = first_capture_first_second;
  state.counters["load"] = median(loads);
}
// Added spinners: none, and one per core of an 8-core machine (about "load 9" with what runs).
// First, so that its first run is the first capture of the process.
BENCHMARK(BM_Capture1080p)->Arg(0)->Arg(7)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_FramePath)
    ->Args({3840, 2160})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints each figure's ratio to its anchor, from this run's figures.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) runs_.push_back(r);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& r : runs_) {
      const auto& c = r.counters;
      if (c.contains("bare_ms"))
        std::printf("%s (load %.1f): frame path %.2f ms / bare encode %.2f ms = %.2f\n", r.benchmark_name().c_str(),
                    double(c.at("load")), double(c.at("path_ms")), double(c.at("bare_ms")), double(c.at("ratio")));
      if (c.contains("fps_ratio"))
        std::printf(
            "%s (load %.1f): fps %.1f / %.1f = %.2f, CPU a frame %.2f / %.2f ms = %.2f, first second of the first "
            "capture %.1f fps\n",
            r.benchmark_name().c_str(), double(c.at("load")), double(c.at("fps")), double(c.at("anchor_fps")),
            double(c.at("fps_ratio")), double(c.at("cpu_ms")), double(c.at("anchor_cpu_ms")), double(c.at("cpu_ratio")),
            double(c.at("first_s_fps")));
    }
  }

 private:
  std::vector<Run> runs_;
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
