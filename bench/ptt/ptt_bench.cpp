// Latency from an injected key press (XTest) to its report: at a bare XInput2 raw-event client
// (the X server's own share) and as "desktop-ptt-state" at a host listener of the shell.
// Needs an X display; p50 and p99 are reported as counters, in microseconds.
#include <benchmark/benchmark.h>

#include "platform/webshell/headless/test_shell.h"
#include "src/ptt/ptt.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::ranges::sort(micros);
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

struct Injector {
  Display* display = XOpenDisplay(nullptr);
  ~Injector() {
    if (display) XCloseDisplay(display);
  }
  void key(KeyCode code, bool press) {
    XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    XFlush(display);
  }
};

// Baseline: the same injection seen by a plain XInput2 client waiting on its connection.
void BM_RawEventLatency(benchmark::State& state) {
  Injector x;
  Display* watcher = XOpenDisplay(nullptr);
  if (!x.display || !watcher) {
    state.SkipWithError("no X display");
    return;
  }
  int opcode = 0, event = 0, error = 0;
  XQueryExtension(watcher, "XInputExtension", &opcode, &event, &error);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XIEventMask event_mask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
  XISelectEvents(watcher, DefaultRootWindow(watcher), &event_mask, 1);
  XSync(watcher, False);
  KeyCode v = XKeysymToKeycode(x.display, XK_v);
  auto wait_raw = [&](int type) {
    for (;;) {
      XEvent e;
      XNextEvent(watcher, &e);
      if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode && e.xcookie.evtype == type) return;
    }
  };
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    x.key(v, true);
    wait_raw(XI_RawKeyPress);
    auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    x.key(v, false);
    wait_raw(XI_RawKeyRelease);
  }
  report_percentiles(state, micros);
  XCloseDisplay(watcher);
}
BENCHMARK(BM_RawEventLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

std::mutex report_mutex;
std::condition_variable report_changed;
int ptt_reports = 0;
Clock::time_point last_report;

int reports_so_far() {
  std::lock_guard lock(report_mutex);
  return ptt_reports;
}

void BM_PttEventLatency(benchmark::State& state) {
  Injector x;
  if (!x.display) {
    state.SkipWithError("no X display");
    return;
  }
  static qv::webshell::headless::TestShell test_shell;
  static bool started = [] {
    if (!test_shell.start()) return false;
    test_shell.shell().listen_event(std::string(qv::ptt::kPttStateEvent), [](const qv::webshell::Event&) {
      auto now = Clock::now();
      std::lock_guard lock(report_mutex);
      last_report = now;
      ++ptt_reports;
      report_changed.notify_all();
    });
    qv::ptt::start_push_to_talk(test_shell.shell());
    return true;
  }();
  if (!started || !qv::ptt::desktop_ptt_configure(test_shell.shell(), "KeyV", true)) {
    state.SkipWithError("the shell did not start");
    return;
  }
  KeyCode v = XKeysymToKeycode(x.display, XK_v);
  // Waits for the next report; false when none comes within a second.
  auto wait_report = [](int seen) {
    std::unique_lock lock(report_mutex);
    return report_changed.wait_for(lock, std::chrono::seconds(1), [&] { return ptt_reports != seen; });
  };
  // The hook thread installs its hooks on its own: press until a report shows it is there.
  bool live = false;
  for (int attempt = 0; attempt < 50 && !live; ++attempt) {
    int seen = reports_so_far();
    x.key(v, true);
    live = wait_report(seen);
    seen = reports_so_far();
    x.key(v, false);
    if (live) wait_report(seen);
  }
  if (!live) {
    state.SkipWithError("push-to-talk never reported");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    int seen = reports_so_far();
    auto start = Clock::now();
    x.key(v, true);
    if (!wait_report(seen)) {
      state.SkipWithError("a press was not reported");
      break;
    }
    auto elapsed = std::chrono::duration<double>([] {
      std::lock_guard lock(report_mutex);
      return last_report;
    }() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    seen = reports_so_far();
    x.key(v, false);
    wait_report(seen);
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_PttEventLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
