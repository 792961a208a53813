// The GTK shell's speed and memory, measured in a real page of the dev service on the test
// desktop (DISPLAY must be set: `source scripts/desktop-env; desktop_start`).
//
//   BM_OwnCommandRoundTrip   invoke -> answer of an own command, timed inside the page
//   BM_Event/<bytes>         an event of that size to one page, from the host's emit until the
//                            page's listener has the payload (500000: a capture frame)
//   BM_EmitAndReceive/<bytes> a page's emit of that size back to its own listener, against the
//                            page's own JSON.stringify + JSON.parse of the same payload (ratio)
//   BM_IdleMemory            resident memory of the test host's process tree with one window,
//                            against a bare WebKitGTK window on the same page, in the same run
// p50 / p99 are reported as counters (milliseconds); the memory figures in MiB and as a ratio.
#include "tests/support/desktop/desktop.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace qv::e2e;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  std::optional<DevService> service;
  std::optional<App> app;
  std::optional<Control> control;
  std::string error;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    if (auto d = display(); !d) {
      f.error = d.error();
      return f;
    }
    auto s = DevService::start(0);
    if (!s) {
      f.error = s.error();
      return f;
    }
    f.service.emplace(std::move(*s));
    auto app = launch_app("shell-bench", {testhost_path(), "--url", f.service->url("/chat?desktop=1&control=bench"),
                                          "--title", "qv-testhost-bench"});
    if (!app) {
      f.error = app.error();
      return f;
    }
    f.app.emplace(std::move(*app));
    f.control.emplace(f.service->port());
    if (auto ready = f.control->wait_for_client("bench", 30s); !ready) f.error = ready.error();
    return f;
  }();
  return f;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// Runs `script` (which yields an array of milliseconds) once per iteration; reports p50 / p99.
void run_page_timings(benchmark::State& state, const std::string& script) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  std::vector<double> all;
  for (auto _ : state) {
    auto times = f.control->eval("bench", script, 120s);
    if (!times || !times->is_array()) {
      state.SkipWithError(times ? "page gave no timings" : times.error().c_str());
      return;
    }
    double total = 0;
    for (auto& t : *times) {
      all.push_back(t.get<double>());
      total += t.get<double>();
    }
    state.SetIterationTime(total / 1000.0 / double(times->size()));
  }
  state.counters["p50_ms"] = percentile(all, 0.50);
  state.counters["p99_ms"] = percentile(all, 0.99);
  state.counters["samples"] = double(all.size());
}

// WebKit coarsens performance.now() for pages, so calls are timed in groups of ten and each
// group's mean is one sample.
void BM_OwnCommandRoundTrip(benchmark::State& state) {
  run_page_timings(state, R"((async () => {
    const q = window.quorvella, times = [];
    for (let i = 0; i < 20; i++) await q.invoke("test_echo", {});
    for (let g = 0; g < 100; g++) {
      const t = performance.now();
      for (let i = 0; i < 10; i++) await q.invoke("test_echo", { i });
      times.push((performance.now() - t) / 10);
    }
    return times;
  })())");
}
BENCHMARK(BM_OwnCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Timed on the page's own monotonic clock, from the call that makes the host emit to the page's
// listener holding the parsed payload: an upper bound of emit-to-page that includes the call's
// way to the host (comparing the page's wall clock with the host's skews by a millisecond or so).
void BM_Event(benchmark::State& state) {
  const std::string bytes = std::to_string(state.range(0));
  const std::string head = "(async () => {\n    const q = window.quorvella, times = [], bytes = " + bytes + ";";
  run_page_timings(state, head + R"(
    // One listener for every run of this script: it hands each payload to the waiting run.
    if (!window.__benchListening) {
      await q.listen("bench-frame", (e) => {
        const now = performance.now();
        if (window.__benchArrived) window.__benchArrived([e.payload.jpegBase64.length, now - window.__benchAskedAt]);
      });
      window.__benchListening = true;
    }
    for (let i = 0; i < 65; i++) {
      const got = new Promise((r) => { window.__benchArrived = r; });
      window.__benchAskedAt = performance.now();
      await q.invoke("test_emit", { name: "bench-frame", bytes });
      const [length, ms] = await got;
      if (length !== bytes) throw new Error("payload of " + length);
      if (i >= 5) times.push(ms);
    }
    return times;
  })())");
}
// A capture frame's size, and a small event for comparison.
BENCHMARK(BM_Event)->Arg(500000)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A page emits a payload and receives it back through its own listener ("emit" up, the event
// down), against the time the page itself takes to JSON.stringify and JSON.parse the same payload;
// `ratio` compares the two p50s. Both are timed in the page, in the same run.
void BM_EmitAndReceive(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::string bytes = std::to_string(state.range(0));
  const std::string head =
      "(async () => {\n    const q = window.quorvella, bytes = " + bytes + ", bridge = [], own = [];";
  const std::string script = head + R"(
    if (!window.__benchEchoListening) {
      await q.listen("bench-echo", (e) => {
        const now = performance.now();
        if (window.__benchEchoed) window.__benchEchoed([e.payload.jpegBase64.length, now]);
      });
      window.__benchEchoListening = true;
    }
    for (let i = 0; i < 45; i++) {
      const payload = { jpegBase64: "x".repeat(bytes - 1) + String(i % 10), sentAtMs: i };
      const got = new Promise((r) => { window.__benchEchoed = r; });
      const t = performance.now();
      q.emit("bench-echo", payload);
      const [length, at] = await got;
      if (length !== bytes) throw new Error("payload of " + length);
      // The page's clock is coarse: its own copy is timed ten times over.
      const t2 = performance.now();
      let back;
      for (let k = 0; k < 10; k++) back = JSON.parse(JSON.stringify(payload));
      const t3 = performance.now();
      if (back.jpegBase64.length !== bytes) throw new Error("own copy");
      if (i >= 5) { bridge.push(at - t); own.push((t3 - t2) / 10); }
    }
    return { bridge, own };
  })())";
  std::vector<double> bridge, own;
  for (auto _ : state) {
    auto times = f.control->eval("bench", script, 120s);
    if (!times || !times->is_object()) {
      state.SkipWithError(times ? "page gave no timings" : times.error().c_str());
      return;
    }
    double total = 0;
    for (auto& t : (*times)["bridge"]) {
      bridge.push_back(t.get<double>());
      total += t.get<double>();
    }
    for (auto& t : (*times)["own"]) own.push_back(t.get<double>());
    state.SetIterationTime(total / 1000.0 / double((*times)["bridge"].size()));
  }
  state.counters["p50_ms"] = percentile(bridge, 0.50);
  state.counters["p99_ms"] = percentile(bridge, 0.99);
  state.counters["own_p50_ms"] = percentile(own, 0.50);
  state.counters["ratio"] = percentile(own, 0.50) > 0 ? percentile(bridge, 0.50) / percentile(own, 0.50) : 0;
}
BENCHMARK(BM_EmitAndReceive)->Arg(500000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory of every process in `pid`'s process group (the program and its web helpers).
double group_rss_mib(pid_t pgid) {
  double kib = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || getpgid(pid) != pgid) continue;
    std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) kib += std::atof(line.c_str() + 6);
  }
  closedir(proc);
  return kib / 1024.0;
}

void BM_IdleMemory(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // Each program on a page of its own, idle for five seconds after loading it; the resident
  // memory of its process tree, or an error.
  auto measure = [&](std::vector<std::string> argv, const char* client, std::string_view title) -> Result<double> {
    auto app = launch_app(std::string("shell-bench-") + client, std::move(argv), {}, title);
    if (!app) return std::unexpected(app.error());
    if (auto ready = f.control->wait_for_client(client, 30s); !ready) return std::unexpected(ready.error());
    std::this_thread::sleep_for(5s);
    double mib = group_rss_mib(app->process.pid());
    app->process.terminate();
    return mib;
  };
  double host = 0, bare = 0;
  for (auto _ : state) {
    auto h = measure(
        {testhost_path(), "--url", f.service->url("/chat?desktop=1&control=mem-host"), "--title", "qv-testhost-mem"},
        "mem-host", "qv-testhost-mem");
    auto b =
        measure({QV_BARE_WEBVIEW_PATH, f.service->url("/chat?desktop=1&control=mem-bare")}, "mem-bare", "bare-webview");
    if (!h || !b) {
      state.SkipWithError((h ? b.error() : h.error()).c_str());
      return;
    }
    host = *h;
    bare = *b;
  }
  state.counters["host_MiB"] = host;
  state.counters["bare_MiB"] = bare;
  state.counters["ratio"] = bare > 0 ? host / bare : 0;
}
BENCHMARK(BM_IdleMemory)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
