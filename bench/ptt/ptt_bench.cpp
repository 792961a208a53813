// Push-to-talk latency from a key press injected with XTest, each figure beside a bare XInput2
// client of this bench that watches the very same presses (a thread blocked on its own connection,
// as the smallest program that reads raw key events is):
//
//   BM_HookShare/<load>   press -> the program's hook thread has called emit_event with
//                         "desktop-ptt-state" (seen by a host listener of a headless shell, which
//                         runs inside that call), against press -> the bare client has the event.
//                         Both on this process's clock, to the microsecond.
//   BM_KeyToPage/<load>   press -> the listener of the dev client's page (the real client against
//                         the dev service, ClientDesk), against the bare client. The page's clock
//                         has 1 ms steps (WebKit coarsens performance.now() and timeOrigin, each
//                         rounded down), so a page figure is the page's reading minus the press's
//                         wall time, plus 1 ms: each is within 1 ms of the truth.
//
// <load> is the number of spinning processes added (bench/support/added_load.h). p50 and p99 are
// counters in microseconds; the ratios are printed at the end. Needs the test desktop (DISPLAY);
// BM_KeyToPage starts the dev service on port 47800, so run the bench under its lock:
//   flock /tmp/qv-e2e.lock build/release/bench/ptt/ptt_bench
#include <benchmark/benchmark.h>

#include "bench/support/added_load.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/ptt/ptt.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/x_desktop.h"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Counts of what an observer saw, and when it last saw it; waited on by the injecting thread.
struct Sightings {
  std::mutex mutex;
  std::condition_variable changed;
  int presses = 0, releases = 0;
  Clock::time_point press_at;
  WallClock::time_point press_wall;

  void saw(bool press) {
    const auto now = Clock::now();
    const auto wall = WallClock::now();
    std::lock_guard lock(mutex);
    if (press) {
      ++presses;
      press_at = now;
      press_wall = wall;
    } else {
      ++releases;
    }
    changed.notify_all();
  }
  // Waits until `presses` and `releases` reach the counts; false after a second.
  bool wait(int want_presses, int want_releases) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 1s, [&] { return presses >= want_presses && releases >= want_releases; });
  }
  int pressed_so_far() {
    std::lock_guard lock(mutex);
    return presses;
  }
  void reset() {
    std::lock_guard lock(mutex);
    presses = releases = 0;
  }
};

// The bare client: raw key events of every master keyboard on the root window, read as they come.
class BareClient {
 public:
  BareClient() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask event_mask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display_, DefaultRootWindow(display_), &event_mask, 1);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~BareClient() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    close(stop_fd_);
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return thread_.joinable(); }
  Sightings& seen() { return seen_; }

 private:
  // Waits on the connection (and the stop) and reads what came, as a plain event loop does.
  void run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_) continue;
        if (e.xcookie.evtype == XI_RawKeyPress) seen_.saw(true);
        if (e.xcookie.evtype == XI_RawKeyRelease) seen_.saw(false);
      }
      if (poll(fds, 2, -1) > 0 && fds[1].revents) return;
    }
  }

  Display* display_;
  int opcode_ = 0;
  const int stop_fd_ = eventfd(0, EFD_CLOEXEC);
  std::thread thread_;
  Sightings seen_;
};

// One press of V and its release, seen by `observers`; the press's times, or nothing when an
// observer missed it.
struct Press {
  Clock::time_point at;
  WallClock::time_point wall;
};
std::optional<Press> press_and_release(qv::test::XInjector& x, const std::vector<Sightings*>& observers, int n) {
  Press p{Clock::now(), WallClock::now()};
  x.key(XK_v, true);
  for (Sightings* o : observers)
    if (!o->wait(n, n - 1)) return std::nullopt;
  x.key(XK_v, false);
  for (Sightings* o : observers)
    if (!o->wait(n, n)) return std::nullopt;
  return p;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(benchmark::State& state, const std::vector<double>& program, const std::vector<double>& bare) {
  state.counters["p50_us"] = percentile(program, 0.50);
  state.counters["p99_us"] = percentile(program, 0.99);
  state.counters["bare_p50_us"] = percentile(bare, 0.50);
  state.counters["bare_p99_us"] = percentile(bare, 0.99);
  state.counters["p50_ratio"] = percentile(program, 0.50) / std::max(1e-9, percentile(bare, 0.50));
  state.counters["p99_ratio"] = percentile(program, 0.99) / std::max(1e-9, percentile(bare, 0.99));
  state.counters["load"] = qv::bench::load_average();
}

// ---------------------------------------------------------------------------------------
// The hook's share

Sightings hook_seen;

void BM_HookShare(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  static qv::webshell::headless::TestShell test_shell;
  static const bool started = [] {
    if (!test_shell.start()) return false;
    test_shell.shell().listen_event(std::string(qv::ptt::kPttStateEvent), [](const qv::webshell::Event& e) {
      hook_seen.saw(e.payload["pressed"].get<bool>());
    });
    qv::ptt::start_push_to_talk(test_shell.shell());
    return true;
  }();
  if (!started || !qv::ptt::desktop_ptt_configure(test_shell.shell(), "KeyV", true)) {
    state.SkipWithError("the shell did not start");
    return;
  }
  qv::test::XInjector x;
  BareClient bare;
  if (!bare.ok()) {
    state.SkipWithError("no XInput2");
    return;
  }
  // The hook thread installs its hooks on its own: press until it reports.
  for (int attempt = 0; attempt < 50 && hook_seen.pressed_so_far() == 0; ++attempt) {
    x.key(XK_v, true);
    std::this_thread::sleep_for(20ms);
    x.key(XK_v, false);
    std::this_thread::sleep_for(20ms);
  }
  if (hook_seen.pressed_so_far() == 0) {
    state.SkipWithError("push-to-talk never reported");
    return;
  }
  std::this_thread::sleep_for(50ms);
  hook_seen.reset();
  bare.seen().reset();

  const qv::bench::AddedLoad load(static_cast<unsigned>(state.range(0)));
  std::vector<double> program, anchor;
  int n = 0;
  for (auto _ : state) {
    const auto p = press_and_release(x, {&hook_seen, &bare.seen()}, ++n);
    if (!p) {
      state.SkipWithError("a press was missed");
      break;
    }
    program.push_back(micros(hook_seen.press_at - p->at));
    anchor.push_back(micros(bare.seen().press_at - p->at));
    state.SetIterationTime(program.back() / 1e6);
    std::this_thread::sleep_for(2ms);
  }
  report(state, program, anchor);
}
BENCHMARK(BM_HookShare)->Arg(0)->Arg(7)->UseManualTime()->Iterations(1500)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------
// Key to page

void BM_KeyToPage(benchmark::State& state) {
  auto desk = qv::e2e::ClientDesk::open();
  if (!desk) {
    state.SkipWithError(desk.error().c_str());
    return;
  }
  auto app = desk->launch("ptt-bench");
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return;
  }
  qv::e2e::Control& control = desk->control;
  auto listening = control.eval("chat", R"((async () => {
    window.__pressTimes = [];
    await window.quorvella.listen("desktop-ptt-state", (e) => {
      if (e.payload.pressed) window.__pressTimes.push(performance.timeOrigin + performance.now());
    });
    return true;
  })())");
  auto configured = control.invoke("chat", "desktop_ptt_configure", {{"key", "KeyV"}, {"enabled", true}});
  if (!listening || !configured || !configured->resolved) {
    state.SkipWithError("the page did not listen or configure");
    return;
  }
  qv::test::FocusedWindow other;  // V goes to another program, as push-to-talk is used
  qv::test::XInjector x;
  BareClient bare;
  auto page_presses = [&]() -> std::vector<double> {
    auto times = control.eval("chat", "window.__pressTimes", 30s);
    std::vector<double> out;
    if (times && times->is_array())
      for (const auto& t : *times) out.push_back(t.get<double>());
    return out;
  };
  // Until the hooks report to the page.
  for (int attempt = 0; attempt < 50 && page_presses().empty(); ++attempt) {
    x.key(XK_v, true);
    std::this_thread::sleep_for(30ms);
    x.key(XK_v, false);
    std::this_thread::sleep_for(100ms);
  }
  const size_t page_base = page_presses().size();
  if (page_base == 0) {
    state.SkipWithError("push-to-talk never reached the page");
    return;
  }

  const qv::bench::AddedLoad load(static_cast<unsigned>(state.range(0)));
  std::vector<Press> presses;
  std::vector<double> anchor;
  bare.seen().reset();
  int n = 0;
  for (auto _ : state) {
    const auto p = press_and_release(x, {&bare.seen()}, ++n);
    if (!p) {
      state.SkipWithError("a press was missed");
      break;
    }
    presses.push_back(*p);
    anchor.push_back(micros(bare.seen().press_at - p->at));
    state.SetIterationTime(anchor.back() / 1e6);
    // Presses apart, as a speaker's are: each reaches the page on its own.
    std::this_thread::sleep_for(25ms);
  }
  std::this_thread::sleep_for(1s);
  const std::vector<double> page = page_presses();
  if (page.size() != page_base + presses.size()) {
    state.SkipWithError("the page saw another number of presses than were made");
    return;
  }
  std::vector<double> program;
  for (size_t i = 0; i < presses.size(); ++i) {
    const double wall_ms = std::chrono::duration<double, std::milli>(presses[i].wall.time_since_epoch()).count();
    program.push_back((page[page_base + i] - wall_ms + 1.0) * 1000);
  }
  report(state, program, anchor);
}
BENCHMARK(BM_KeyToPage)->Arg(0)->Arg(7)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

// Prints each figure's ratios to the bare client's, from this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.counters.contains("p50_ratio")) runs_.push_back(r);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& r : runs_) {
      const auto& c = r.counters;
      std::printf("%s (load %.1f): p50 %.0f / %.0f us = %.2f, p99 %.0f / %.0f us = %.2f\n", r.benchmark_name().c_str(),
                  double(c.at("load")), double(c.at("p50_us")), double(c.at("bare_p50_us")), double(c.at("p50_ratio")),
                  double(c.at("p99_us")), double(c.at("bare_p99_us")), double(c.at("p99_ratio")));
    }
  }

 private:
  std::vector<Run> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
